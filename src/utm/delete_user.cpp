#include "utm/delete_user.h"
