#pragma once
// The bitmap now lives with the image kit; this name is kept for existing includes.
#include "platform/image_kit/dib_bitmap.h"
