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
// A process's children, their children and so on, as /proc lists them now.
QVector<qint64> descendants(qint64 pid);
// cpuTicks of a process and of every descendant it has now.
qint64 treeCpuTicks(qint64 pid);

} // namespace BenchMeasures
