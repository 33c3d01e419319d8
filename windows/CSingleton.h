#pragma once

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>

namespace Base
{

// One process-wide instance of T, created on first use. The instance is deleted while the
// application object is being torn down, so that a QObject singleton still has its thread data.
template <typename T>
class CSingleton
{
public:
    static T* instance()
    {
        T* existing = s_instance.load(std::memory_order_acquire);
        if (existing) {
            return existing;
        }
        QMutexLocker lock(&s_mutex);
        existing = s_instance.load(std::memory_order_relaxed);
        if (!existing) {
            existing = new T;
            s_instance.store(existing, std::memory_order_release);
            qAddPostRoutine(&CSingleton::destroyInstance);
        }
        return existing;
    }

protected:
    CSingleton() = default;
    ~CSingleton() = default;

private:
    static void destroyInstance()
    {
        QMutexLocker lock(&s_mutex);
        delete s_instance.exchange(nullptr);
    }

    static std::atomic<T*> s_instance;
    static QMutex s_mutex;
};

template <typename T>
std::atomic<T*> CSingleton<T>::s_instance{nullptr};
template <typename T>
QMutex CSingleton<T>::s_mutex;

} // namespace Base
