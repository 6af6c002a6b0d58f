#include "shell/portal_address.h"
