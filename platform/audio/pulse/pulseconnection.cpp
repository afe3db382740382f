#include "platform/audio/pulse/pulseconnection.h"

#include <sched.h>

namespace ferrotone::audio::pulse {
namespace {

// Below the server's own device threads, which run at 5 on a desktop.
constexpr int kLoopRealtimePriority = 4;

struct Deadline {
    pa_threaded_mainloop* loop;
    bool passed = false;
};

void OnDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    Deadline* d = static_cast<Deadline*>(userdata);
    d->passed = true;
    pa_threaded_mainloop_signal(d->loop, 0);
}

// Runs once on the loop thread. The loop thread answers the server's requests, and a request
// answered late is a gap in the sound; a desktop lets its audio threads ask for real-time
// scheduling (the server's own have it), and where the process may not, it stays as it is.
void RaiseLoopPriority(pa_mainloop_api*, void*) {
    sched_param param{};
    param.sched_priority = kLoopRealtimePriority;
    // Refused (EPERM without the right to it): the thread goes on as it is.
    (void)sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param);
}

void OnOperationState(pa_operation*, void* userdata) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

} // namespace

HRESULT PulseConnection::Open(std::chrono::milliseconds timeout,
                              std::shared_ptr<PlaybackStarts> starts,
                              std::shared_ptr<PulseConnection>* pOut) {
    pOut->reset();
    std::shared_ptr<PulseConnection> c(new PulseConnection);
    c->m_timeout = timeout;
    c->m_starts = std::move(starts);
    c->m_loop = pa_threaded_mainloop_new();
    if (c->m_loop == nullptr)
        return DSERR_OUTOFMEMORY;
    pa_proplist* props = pa_proplist_new();
    if (props == nullptr)
        return DSERR_OUTOFMEMORY;
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Ferrotone");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "ferrotone");
    c->m_context =
        pa_context_new_with_proplist(pa_threaded_mainloop_get_api(c->m_loop), "Ferrotone", props);
    pa_proplist_free(props);
    if (c->m_context == nullptr)
        return DSERR_OUTOFMEMORY;
    pa_context_set_state_callback(c->m_context, &PulseConnection::OnContextState, c->m_loop);
    // No autospawn: a relay tool that starts a sound server behind the user's back would hide the
    // very fault the user needs to see.
    if (pa_context_connect(c->m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return DSERR_NODRIVER;
    if (pa_threaded_mainloop_start(c->m_loop) < 0)
        return DSERR_OUTOFMEMORY;
    c->m_started = true;

    bool ready = false;
    {
        LoopLock lock(*c);
        c->WaitUntil([&] {
            const pa_context_state_t s = pa_context_get_state(c->m_context);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        });
        ready = c->Ready();
    }
    if (!ready)
        return DSERR_NODRIVER;
    {
        LoopLock lock(*c);
        pa_mainloop_api_once(pa_threaded_mainloop_get_api(c->m_loop), &RaiseLoopPriority, nullptr);
        c->Complete(
            pa_context_get_server_info(c->m_context, &PulseConnection::OnServerInfo, c.get()));
    }
    *pOut = std::move(c);
    return DS_OK;
}

PulseConnection::~PulseConnection() {
    if (m_context) {
        if (m_started)
            pa_threaded_mainloop_lock(m_loop);
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        if (m_started)
            pa_threaded_mainloop_unlock(m_loop);
    }
    if (m_started)
        pa_threaded_mainloop_stop(m_loop);
    if (m_context)
        pa_context_unref(m_context);
    if (m_loop)
        pa_threaded_mainloop_free(m_loop);
}

// PipeWire's pulse server names itself "PulseAudio (on PipeWire x.y.z)".
void PulseConnection::OnServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    PulseConnection* c = static_cast<PulseConnection*>(userdata);
    if (info != nullptr && info->server_name != nullptr)
        c->m_onPipeWire = std::string(info->server_name).find("PipeWire") != std::string::npos;
}

void PulseConnection::OnContextState(pa_context*, void* userdata) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

bool PulseConnection::WaitUntil(const std::function<bool()>& done) const {
    if (done())
        return true;
    Deadline deadline{m_loop};
    const pa_usec_t usec = static_cast<pa_usec_t>(m_timeout.count()) * PA_USEC_PER_MSEC;
    pa_time_event* timer =
        pa_context_rttime_new(m_context, pa_rtclock_now() + usec, &OnDeadline, &deadline);
    // Without a timer the wait could not end on time, so it does not begin.
    if (timer == nullptr)
        return done();
    while (!done() && !deadline.passed)
        pa_threaded_mainloop_wait(m_loop);
    pa_threaded_mainloop_get_api(m_loop)->time_free(timer);
    return done();
}

bool PulseConnection::Complete(pa_operation* op) const {
    if (op == nullptr)
        return false;
    pa_operation_set_state_callback(op, &OnOperationState, m_loop);
    const bool finished =
        WaitUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    if (!finished)
        pa_operation_cancel(op);
    const bool ok = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return finished && ok;
}

std::string PulseConnection::LastError() const {
    return pa_strerror(pa_context_errno(m_context));
}

} // namespace ferrotone::audio::pulse
