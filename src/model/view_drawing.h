// Views painting themselves: the fill and frame objects of a view painted
// into a device rectangle, through the drawing building blocks of the
// platform layer. The view operations themselves (PaintView, PrepareDrawing,
// PaintFill, PaintFrame and the per-kind painting of lines, shapes and
// pictures) are members of the view classes and live in view_drawing.cpp.
#pragma once

#include "model/view_parts.h"
#include "platform/canvas.h"
#include "platform/view_painting.h"

namespace lapora {

// The frame of a view as the plain values the painting helpers take.
TFrameParams FrameParams(const TfrxFrame& frame);

// Paints a fill of any kind into (X, Y)–(X1, Y1) (device pixels).
void PaintFillRect(const TfrxCustomFill& fill, TCanvas& canvas, int X, int Y, int X1, int Y1, double scaleX,
                   double scaleY);

// Paints the drop shadow and the frame lines around (X, Y)–(X1, Y1).
void PaintFrameRect(const TfrxFrame& frame, TCanvas& canvas, int X, int Y, int X1, int Y1, double scaleX,
                    double scaleY);

}  // namespace lapora
