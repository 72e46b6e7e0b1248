#pragma once
// The 16 x 16 pictures of the functions menu, drawn at start in the 16
// standard colours: a black right-pointing triangle (play), a green arrow
// that turns back to the left (loop play), a black square (stop) and two
// black vertical bars (pause). Needs the Qt application.

#include <QIcon>

QIcon PlayPicture();
QIcon LoopPlayPicture();
QIcon StopPicture();
QIcon PausePicture();
