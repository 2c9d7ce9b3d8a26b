// The encoders are header-only; this unit keeps the writer library non-empty.
#include "writer/ArithEncoder.h"
