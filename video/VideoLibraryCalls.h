/*
 * Declares the static entry points for video commands that act on no widget. Each takes the
 * request object and returns the bridge reply text built from its library function's result. The
 * definitions come from the command-table macros in the matching source file, so a method added
 * here also needs an entry in one of those tables.
 */
#pragma once

#include <QJsonObject>
#include <QString>

// The video commands that need no window: each calls its library function with the request
// document and returns the bridge reply.
class VideoLibraryCalls
{
public:
    // Each method hands the whole request to the library as its parameters. No field is checked,
    // added or removed before the call, so the library sees exactly what the page sent.
    static QString getEngineSupport(const QJsonObject& request);
    static QString audioPlayPasue(const QJsonObject& request);
    static QString audioPlayResume(const QJsonObject& request);
    static QString getAudioPlayedTime(const QJsonObject& request);
    static QString setAudioVolume(const QJsonObject& request);
    static QString setAudioPlayStatus(const QJsonObject& request);
    static QString startAudioRecord(const QJsonObject& request);
    static QString stopAudioSave(const QJsonObject& request);
    static QString startSycVA(const QJsonObject& request);
    static QString stopSycVA(const QJsonObject& request);
    static QString getSycVAStatus(const QJsonObject& request);
    static QString openDirectory(const QJsonObject& request);
    static QString uploadFile(const QJsonObject& request);
    static QString startAsynUpload(const QJsonObject& request);
    static QString stopAsynUpload(const QJsonObject& request);
    static QString getUploadErrorInfo(const QJsonObject& request);
    static QString getIpcImportErrorInfo(const QJsonObject& request);
    static QString startFormAsynUpload(const QJsonObject& request);
    static QString stopFormAsynUpload(const QJsonObject& request);
    static QString getFormUploadErrorInfo(const QJsonObject& request);
    static QString downloadFile(const QJsonObject& request);
    static QString startAsyncDownload(const QJsonObject& request);
    static QString stopAsyncDownload(const QJsonObject& request);
    static QString getDownloadStatus(const QJsonObject& request);
    static QString getDownloadProgress(const QJsonObject& request);
    static QString getDownFilePath(const QJsonObject& request);
    static QString startUpgrade(const QJsonObject& request);
    static QString stopUpgrade(const QJsonObject& request);
    static QString getUpgradeStatus(const QJsonObject& request);
    static QString getUpgradeProgress(const QJsonObject& request);
    static QString exportDeviceLog(const QJsonObject& request);
    static QString exportReport(const QJsonObject& request);
    static QString getLocalConfig(const QJsonObject& request);
    static QString setLocalConfig(const QJsonObject& request);
    static QString setSecretKey(const QJsonObject& request);
    static QString getEncryptString(const QJsonObject& request);
    static QString getDecryptString(const QJsonObject& request);
    static QString setOriginalString(const QJsonObject& request);
    // The choosers.
    static QString browseFilePath(const QJsonObject& request);
    // These come from the chooser table rather than the windowless one, but they are built the
    // same way. The request goes through unchanged and no widget is passed.
    static QString browseFilePathV2(const QJsonObject& request);
};
