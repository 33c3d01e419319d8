/*
 * Linux-only measures: a millisecond monotonic clock, percentiles, and CPU ticks read from
 * /proc/<pid>/stat for a process and the processes below it.
 */
#include "bench/BenchMeasures.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>

#include <algorithm>
#include <ctime>

namespace BenchMeasures
{

quint32 nowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The arithmetic is 64-bit and only the result is cut to 32 bits. For example, 5 s and
    // 250000000 ns give 5250.
    return quint32(quint64(now.tv_sec) * 1000U + quint64(now.tv_nsec) / 1000000U);
}

double percentile(QVector<double> values, double part)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    // The index is part times the count, rounded down and clamped to the last value. With 10
    // values, 0.9 gives index 9, and 1.0 gives index 10, clamped to 9.
    return values.at(qMin(values.size() - 1, int(part * values.size())));
}

namespace
{

// The fields of /proc/<pid>/stat after the command's name: the state (field 3) first.
QList<QByteArray> statFields(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    // Splitting after the last ')' keeps a command name that contains spaces or ')' out of the
    // fields.
    return text.mid(text.lastIndexOf(')') + 1).trimmed().split(' ');
}

} // namespace

qint64 cpuTicks(qint64 pid)
{
    const QList<QByteArray> fields = statFields(pid);
    // utime is field 14 and stime 15 (1-based), so 11 and 12 here.
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();
}

QVector<qint64> descendants(qint64 pid)
{
    QHash<qint64, QVector<qint64>> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 child = entry.toLongLong(&number);
        // Index 1 holds the parent pid. A process that has already gone yields no fields and is
        // filed under parent 0.
        if (number)
            children[statFields(child).value(1).toLongLong()].append(child);
    }
    QVector<qint64> found;
    QVector<qint64> parents{pid};
    // Walks the parent-to-children map depth-first from pid, collecting each child once it is
    // reached.
    while (!parents.isEmpty()) {
        const QVector<qint64> next = children.value(parents.takeLast());
        found += next;
        parents += next;
    }
    return found;
}

qint64 treeCpuTicks(qint64 pid)
{
    qint64 ticks = cpuTicks(pid);
    for (const qint64 child : descendants(pid))
        ticks += cpuTicks(child);
    return ticks;
}

} // namespace BenchMeasures
