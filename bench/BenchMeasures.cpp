#include "bench/BenchMeasures.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <ctime>

namespace BenchMeasures
{

quint32 nowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return quint32(quint64(now.tv_sec) * 1000U + quint64(now.tv_nsec) / 1000000U);
}

double percentile(QVector<double> values, double part)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values.at(qMin(values.size() - 1, int(part * values.size())));
}

qint64 cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = stat.readAll().split(')').value(1).trimmed().split(' ');
    // After the name: state is field 3, utime 14 and stime 15 (1-based), so 11 and 12 here.
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();
}

} // namespace BenchMeasures
