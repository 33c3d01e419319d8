#pragma once

#include "mediaipc/UniqueFd.h"

#include <QString>

namespace OpenVideo
{

// A file made for the media process to write into: never one that exists. The name asked for, else
// the first free one of name_1.ext, name_2.ext and on.
class NewFile
{
public:
    static constexpr int kMaxNumber = 9999;

    // Opened for writing; *path is the name taken. Invalid with *error set when none could be made.
    static MediaIpc::UniqueFd create(const QString& wanted, QString* path, QString* error);
    // The name with a number before its suffix: /a/clip.mkv, 2 -> /a/clip_2.mkv.
    static QString numbered(const QString& wanted, int number);
};

} // namespace OpenVideo
