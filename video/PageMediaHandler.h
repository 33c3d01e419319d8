#pragma once

#include "video/VideoControl.h"

class QWidget;

// The library's media callback: on the library's thread it frames each packet into the queue of the
// widget's VideoWidget, and tells the widget's thread when that queue turns non-empty.
class PageMediaHandler
{
public:
    static void install();
    static void onMedia(QWidget* widget, const VC_MediaPacket* packet);
};
