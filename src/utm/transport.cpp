#include "utm/transport.h"
