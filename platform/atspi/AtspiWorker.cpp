// SPDX-License-Identifier: Apache-2.0
#include "platform/atspi/AtspiWorker.h"

#include <glib.h>

namespace pb::atspi {
namespace {

// Runs closures on one thread by wrapping each in a heap-allocated std::function and attaching it
// as a GLib source to the default main context. The loop thread dispatches the source once through
// runTask, and GLib then calls deleteTask to free the closure. Stopping goes through the same
// queue, so tasks posted earlier run before the quit.
gboolean runTask(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    // Makes the source one-shot; continuing would run the same task again.
    return G_SOURCE_REMOVE;
}

void deleteTask(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

std::shared_ptr<AtspiWorker> AtspiWorker::start() { return std::shared_ptr<AtspiWorker>(new AtspiWorker()); }

AtspiWorker::AtspiWorker() : loop_(g_main_loop_new(g_main_context_default(), FALSE)) {
    thread_ = std::thread([loop = loop_] { g_main_loop_run(loop); });
}

AtspiWorker::~AtspiWorker() { stop(); }

void AtspiWorker::stop() {
    // Queued rather than called directly, because a quit that came before g_main_loop_run had
    // started would be lost.
    post([loop = loop_] { g_main_loop_quit(loop); });
    // A thread cannot join itself, so when the last owner lets go inside a task the thread is
    // detached and leaves its loop after that task.
    if (onWorker()) {
        thread_.detach();
        return;
    }
    thread_.join();
    g_main_loop_unref(loop_);
}

void AtspiWorker::postAfter(std::chrono::milliseconds delay, std::function<void()> task) {
    GSource* source = g_timeout_source_new(static_cast<guint>(delay.count()));
    g_source_set_callback(source, runTask, new std::function<void()>(std::move(task)), deleteTask);
    g_source_attach(source, g_main_context_default());
    // The context holds its own reference once the source is attached, so only ours is dropped.
    g_source_unref(source);
}

void AtspiWorker::post(std::function<void()> task) {
    if (onWorker()) {
        task();
        return;
    }
    // Always queued: invoking could run the task on this thread while the loop
    // has not yet taken the context.
    GSource* source = g_idle_source_new();
    // Sources of higher priority, such as due timeouts, are dispatched before queued tasks.
    g_source_set_priority(source, G_PRIORITY_LOW);
    g_source_set_callback(source, runTask, new std::function<void()>(std::move(task)), deleteTask);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

}  // namespace pb::atspi
