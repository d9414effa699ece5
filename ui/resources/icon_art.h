#pragma once

#include <QImage>

// The program's icon resources, drawn rather than stored so that they are sharp at any size.
inline constexpr int kIconApplication = 128;
inline constexpr int kIconSerialConnector = 129;
inline constexpr int kIconRadioWaves = 130;
inline constexpr int kIconCheckMark = 131;
inline constexpr int kIconCross = 132;
inline constexpr int kIconNotConnected = 133;
inline constexpr int kIconConnected = 134;

// The icon resource `id` at `size` x `size` pixels; a transparent image for an unknown id.
QImage PaintIcon(int id, int size);
