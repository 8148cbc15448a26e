/*
 * Declares the function that paints the reference sample sheet.
 */
#pragma once

#include "platform/graphics.h"

namespace lapora {
TBitmap RenderSampleSheet();
}
