// Being written: the WHATWG URL parser.
#include "url/url.h"
