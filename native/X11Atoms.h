/*
 * Holds the atom ids of the names the backend uses, as plain public fields that read 0 until the
 * constructor has interned them on the given display.
 */
#pragma once

struct _XDisplay;

// The atoms the backend speaks, interned together in one request when the connection opens.
class X11Atoms
{
public:
    // Sends one request to the server and waits for its reply.
    explicit X11Atoms(_XDisplay* display);

    unsigned long netSupportingWmCheck = 0;
    unsigned long netSupported = 0;
    unsigned long netClientList = 0;
    unsigned long netClientListStacking = 0;
    unsigned long netActiveWindow = 0;
    unsigned long netRestackWindow = 0;
    unsigned long netWmName = 0;
    unsigned long netWmPid = 0;
    unsigned long netWmState = 0;
    unsigned long netWmStateAbove = 0;
    unsigned long netWmStateMaximizedVert = 0;
    unsigned long netWmStateMaximizedHorz = 0;
    unsigned long netCurrentDesktop = 0;
    unsigned long netWorkarea = 0;
    unsigned long wmState = 0;
    unsigned long utf8String = 0;
};
