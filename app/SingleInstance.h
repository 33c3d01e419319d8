#pragma once

#include <QString>

// True when this process now holds the instance marker for key. False when another
// instance holds it, or when it cannot be created (an empty key, for example); *failure then
// holds the one line that tells the user which.
bool checkSingleInstance(const QString& key, QString* failure = nullptr);
