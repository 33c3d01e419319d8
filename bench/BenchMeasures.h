#pragma once

#include <QVector>

// Clock, percentiles and CPU time, read the same way by every benchmark.
namespace BenchMeasures
{

// The monotonic clock in milliseconds, as the test stream server stamps it into its pictures.
quint32 nowMs();
// The value below which the given part of the values lie; -1 for no values.
double percentile(QVector<double> values, double part);
// User and system clock ticks a process has used so far; 0 when it is gone.
qint64 cpuTicks(qint64 pid);

} // namespace BenchMeasures
