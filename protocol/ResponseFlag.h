#pragma once

#include <QFlags>

namespace Net
{

// Handed from the request reader to the response writer.
enum ResponseFlag { Http10 = 1, Http11 = 2, KeepAlive = 4 };
Q_DECLARE_FLAGS(ResponseFlags, ResponseFlag)

} // namespace Net

Q_DECLARE_OPERATORS_FOR_FLAGS(Net::ResponseFlags)
