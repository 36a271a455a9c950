#include "relay/url.h"
