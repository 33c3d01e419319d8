/*
 * Posts each task as a one-shot idle source on GLib's default context. The task is boxed on the
 * heap, run once, and then freed by the source's destroy notify.
 */
#include "mediaprocess/MainContextPost.h"

#include <glib.h>

namespace MediaProcess
{

namespace
{

gboolean runOnce(gpointer data)
{
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void destroyTask(gpointer data)
{
    delete static_cast<std::function<void()>*>(data);
}

} // namespace

void MainContextPost::post(std::function<void()> task)
{
    g_idle_add_full(G_PRIORITY_DEFAULT, runOnce, new std::function<void()>(std::move(task)), destroyTask);
}

} // namespace MediaProcess
