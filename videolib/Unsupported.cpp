/*
 * Defines the exported functions this library cannot carry out. Each one comes from one of two
 * macros: one for the signature that takes a widget and parameters, one for parameters only. Both
 * ignore their arguments and answer a failure document named after the function, with a fixed
 * reason text. None of these functions touches any library state.
 */
#include "video/VideoControl.h"

#include "videolib/Replies.h"

// Functions this library cannot offer: each answers a failure that names it and says why; never a
// success.

using OpenVideo::Replies;

// #name turns the function's identifier into the name the failure reports, so the reply always
// names the exported symbol. The reason must be a string literal, because QStringLiteral needs
// one.
#define REFUSED_WIDGET_PARAMS(name, reason)                                                                  \
    QJsonDocument* name(QWidget*, const QJsonDocument*)                                                      \
    {                                                                                                        \
        return Replies::failure(#name, QStringLiteral(reason));                                              \
    }
// Same as above for functions whose parameter list has no widget. Which macro a function uses
// follows the parameter list the included header declares for it.
#define REFUSED_PARAMS(name, reason)                                                                         \
    QJsonDocument* name(const QJsonDocument*)                                                                \
    {                                                                                                        \
        return Replies::failure(#name, QStringLiteral(reason));                                              \
    }

// The functions that take a widget come first, then those that take only parameters. The reason
// text is all a caller learns, so each one says which device, protocol or feature is out of reach.
REFUSED_WIDGET_PARAMS(
    VC_SetWndResolution,
    "each sub-window shows the picture at its own size; there is no separate display resolution to set")
REFUSED_WIDGET_PARAMS(
    VC_SetHttps, "the URL of each command chooses HTTPS (https:, rtsps:); there is no switch apart from it")
REFUSED_WIDGET_PARAMS(VC_SetLPHPInfo,
                      "LPHP settings belong to the vendor's player and have no open equivalent")
REFUSED_WIDGET_PARAMS(VC_SetFrequencyInfo,
                      "frequency settings belong to the vendor's player and have no open equivalent")
REFUSED_WIDGET_PARAMS(
    VC_SRInit,
    "the SR view is driven through the vendor's device protocol, which this library does not speak")
REFUSED_WIDGET_PARAMS(
    VC_SRPTZ, "the SR view is driven through the vendor's device protocol, which this library does not speak")
REFUSED_WIDGET_PARAMS(
    VC_StartAlarmChan,
    "alarm channels are the vendor's private device protocol, which this library does not speak")
REFUSED_PARAMS(VC_StopAlarmChan,
               "alarm channels are the vendor's private device protocol, which this library does not speak")
REFUSED_PARAMS(VC_GetIpcImportErrorInfo,
               "this library imports no camera lists, so it has no import error to report")
REFUSED_PARAMS(VC_SetSecretKey,
               "the secret-key functions belong to the vendor's encryption and have no open equivalent")
REFUSED_PARAMS(VC_GetEncryptString,
               "the string encryption belongs to the vendor's encryption and has no open equivalent")
REFUSED_PARAMS(VC_GetDecryptString,
               "the string encryption belongs to the vendor's encryption and has no open equivalent")
REFUSED_PARAMS(VC_SetOriginalString,
               "the string encryption belongs to the vendor's encryption and has no open equivalent")
REFUSED_PARAMS(VC_LoginUSBDefaultDevice, "USB cards are a vendor device this library cannot reach")
REFUSED_PARAMS(VC_LogoutUSBDevice, "USB cards are a vendor device this library cannot reach")
REFUSED_PARAMS(VC_GetUSBCardSerial, "USB cards are a vendor device this library cannot reach")
