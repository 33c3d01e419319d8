#pragma once

#include <QString>

// True when this process now holds the instance marker for key. False when another
// instance holds it, or when it cannot be created (an empty key, for example).
bool checkSingleInstance(const QString& key);
