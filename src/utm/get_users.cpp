#include "utm/get_users.h"
