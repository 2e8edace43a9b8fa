#include "utm/client.h"
