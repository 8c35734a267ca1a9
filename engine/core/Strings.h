#pragma once
// The engine's string conversions are those of the UTF-16 helper below every layer, which the
// application and the command-line program share (text/Utf16.h).
#include "Utf16.h"
