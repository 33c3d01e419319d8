/*
 * Exported entry points for sound files, recording and synchronised sound, each forwarding to the
 * one SoundFiles held by LibraryContext. Every function passes its own exported name as the first
 * argument, together with the parameters unpacked by Replies::params, and returns the document
 * SoundFiles gives back. The ones that take a widget hand it on. The three synchronisation
 * functions without a widget pass nullptr into the same startSync, stopSync and syncStatus that
 * the widget variants use.
 */
#include "video/VideoControl.h"

#include "videolib/LibraryContext.h"
#include "videolib/Replies.h"
#include "videolib/SoundFiles.h"

// The sound-file, recording and synchronised-sound functions: docs/commands.md gives their members.

using OpenVideo::LibraryContext;
using OpenVideo::Replies;
using OpenVideo::SoundFiles;

namespace
{

SoundFiles& soundFiles()
{
    // The context is looked up on each call rather than kept in a variable here.
    return LibraryContext::instance().soundFiles();
}

} // namespace

QJsonDocument* VC_AudioPlay(QWidget* widget, const QJsonDocument* params)
{
    return soundFiles().play("VC_AudioPlay", widget, Replies::params(params));
}

QJsonDocument* VC_StopAudioPlay(const QJsonDocument* params)
{
    return soundFiles().stop("VC_StopAudioPlay", Replies::params(params));
}

// The name passed on is the exported name exactly as spelled.
QJsonDocument* VC_AudioPlayPasue(const QJsonDocument* params)
{
    return soundFiles().pause("VC_AudioPlayPasue", Replies::params(params));
}

QJsonDocument* VC_AudioPlayResume(const QJsonDocument* params)
{
    return soundFiles().resume("VC_AudioPlayResume", Replies::params(params));
}

QJsonDocument* VC_GetAudioPlayedTime(const QJsonDocument* params)
{
    return soundFiles().playedTime("VC_GetAudioPlayedTime", Replies::params(params));
}

QJsonDocument* VC_SetAudioVolume(const QJsonDocument* params)
{
    return soundFiles().setVolume("VC_SetAudioVolume", Replies::params(params));
}

QJsonDocument* VC_SetAudioPlayStatus(const QJsonDocument* params)
{
    return soundFiles().setPlayStatus("VC_SetAudioPlayStatus", Replies::params(params));
}

QJsonDocument* VC_SetAudioPlayWin(QWidget* widget, const QJsonDocument* params)
{
    return soundFiles().setPlayWindow("VC_SetAudioPlayWin", widget, Replies::params(params));
}

QJsonDocument* VC_StartAudioRecord(const QJsonDocument* params)
{
    return soundFiles().startRecord("VC_StartAudioRecord", Replies::params(params));
}

QJsonDocument* VC_StopAudioSave(const QJsonDocument* params)
{
    return soundFiles().stopRecord("VC_StopAudioSave", Replies::params(params));
}

QJsonDocument* VC_SycVideoAndAudio(const QJsonDocument* params)
{
    // The same start as VC_StartSycAudioPlay, but with no widget.
    return soundFiles().startSync("VC_SycVideoAndAudio", nullptr, Replies::params(params));
}

QJsonDocument* VC_StopSycVideoAndAudio(const QJsonDocument* params)
{
    return soundFiles().stopSync("VC_StopSycVideoAndAudio", nullptr, Replies::params(params));
}

QJsonDocument* VC_GetSycVideoAndAudioStatus(const QJsonDocument* params)
{
    // Status is asked with no widget, as VC_SycVideoAndAudio starts it.
    return soundFiles().syncStatus("VC_GetSycVideoAndAudioStatus", nullptr, Replies::params(params));
}

QJsonDocument* VC_StartSycAudioPlay(QWidget* widget, const QJsonDocument* params)
{
    return soundFiles().startSync("VC_StartSycAudioPlay", widget, Replies::params(params));
}

QJsonDocument* VC_StopSycAudioPlay(QWidget* widget, const QJsonDocument* params)
{
    // The widget variant of VC_StopSycVideoAndAudio.
    return soundFiles().stopSync("VC_StopSycAudioPlay", widget, Replies::params(params));
}
