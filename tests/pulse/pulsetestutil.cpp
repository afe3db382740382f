/*
 * Wraps the PulseAudio backend's enumeration, device creation and ring creation in plain calls for
 * the tests, and lets them run shell commands such as pactl and check that PULSE_SERVER names a
 * live private socket. Enumeration passes Collect as the callback with a vector as its context,
 * and GuidOf then picks an entry from that vector by description. MakeRing creates the device
 * first and then the buffer, stopping at the first failure so that hr holds it. RingEvents owns
 * five manual-reset events that Attach binds to a ring's four block ends and its stop.
 */
#include "tests/pulse/pulsetestutil.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "platform/kernel/wstr.h"

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer calls this at startup to read its default options; the suppressions path is
// fixed at build time by the macro.
extern "C" const char* __tsan_default_options() {
    return "suppressions=" FERROTONE_PULSE_TSAN_SUPPRESSIONS;
}
#endif

namespace ferrotone::audio::testing {
namespace {

// Returning TRUE keeps the enumeration going. A null GUID leaves guid empty, and a null string is
// stored as "(null)" so entries can still be compared.
BOOL Collect(LPGUID lpGuid, LPCWSTR lpcstrDescription, LPCWSTR lpcstrModule, LPVOID lpContext) {
    auto* entries = static_cast<std::vector<EnumEntry>*>(lpContext);
    EnumEntry e;
    if (lpGuid)
        e.guid = *lpGuid;
    e.description = lpcstrDescription ? lpcstrDescription : u"(null)";
    e.module = lpcstrModule ? lpcstrModule : u"(null)";
    entries->push_back(std::move(e));
    return TRUE;
}

} // namespace

std::vector<EnumEntry> EnumeratePlayback(PulseBackend& backend) {
    std::vector<EnumEntry> entries;
    backend.EnumeratePlaybackDevices(&Collect, &entries);
    return entries;
}

std::vector<EnumEntry> EnumerateCapture(PulseBackend& backend) {
    std::vector<EnumEntry> entries;
    backend.EnumerateCaptureDevices(&Collect, &entries);
    return entries;
}

CommandResult RunCommand(const std::string& command) {
    CommandResult r;
    // Appending 2>&1 merges stderr into output, so failures show in what the test prints.
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    // If popen fails, the result keeps status -1 and empty output.
    if (p == nullptr)
        return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.output.append(buf, n);
    const int status = ::pclose(p);
    // A command ended by a signal reports -1 instead of an exit code.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

CommandResult Pactl(const std::string& args) {
    // timeout bounds every pactl call to five seconds, so a hung server cannot stall the test.
    return RunCommand("timeout 5 pactl " + args);
}

std::string PrivateServer(std::string* pWhy) {
    const char* server = std::getenv("PULSE_SERVER");
    // rfind with position 0 is a prefix test, so only unix: socket addresses pass.
    if (server == nullptr || std::string(server).rfind("unix:", 0) != 0) {
        *pWhy = "PULSE_SERVER must name the private test server's socket (run through ctest, or "
                "eval the line tests/pulse/pulse-server.sh start DIR prints)";
        return {};
    }
    // Drops the five characters of "unix:" to leave the socket path.
    const std::string socket = std::string(server).substr(5);
    struct stat st {};
    if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        *pWhy = "no server socket at " + socket;
        return {};
    }
    // Returns the whole PULSE_SERVER value, prefix included.
    return server;
}

std::optional<GUID> GuidOf(const std::vector<EnumEntry>& entries,
                           const std::u16string& description) {
    // With duplicate descriptions the first match wins; with no match the result is nullopt.
    for (const EnumEntry& e : entries)
        if (e.description == description)
            return e.guid;
    return std::nullopt;
}

std::string Narrow(const std::u16string& s) {
    return WideToUtf8(s);
}

} // namespace ferrotone::audio::testing

namespace ferrotone::audio::testing {

// The values are 16-bit stereo: block align is 2 channels times 2 bytes, 4, and the rate is 44100
// times 4, or 176400 bytes per second.
WAVEFORMATEX RelayFormat() {
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = 2;
    wfx.nSamplesPerSec = 44100;
    wfx.wBitsPerSample = 16;
    wfx.nBlockAlign = 4;
    wfx.nAvgBytesPerSec = 44100 * 4;
    return wfx;
}

void MakeRing(PulseBackend& backend, LPCGUID pGuid, DWORD dwRingBytes, PlaybackRing& r) {
    r.hr = backend.CreatePlaybackDevice(pGuid, r.device.Receive());
    if (r.hr != DS_OK)
        return;
    WAVEFORMATEX wfx = RelayFormat();
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GLOBALFOCUS;
    desc.dwBufferBytes = dwRingBytes;
    desc.lpwfxFormat = &wfx;
    r.hr = r.device->CreateSoundBuffer(&desc, r.ring.Receive(), nullptr);
}

void MakeRing(PulseBackend& backend, LPCGUID pGuid, DWORD dwRingBytes, CaptureRing& r) {
    r.hr = backend.CreateCaptureDevice(pGuid, r.device.Receive());
    if (r.hr != DS_OK)
        return;
    WAVEFORMATEX wfx = RelayFormat();
    DSCBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwBufferBytes = dwRingBytes;
    desc.lpwfxFormat = &wfx;
    r.hr = r.device->CreateCaptureBuffer(&desc, r.ring.Receive(), nullptr);
}

PulseRingInfo InfoOf(IUnknown* ring) {
    PulseRingInfo info;
    QueryPulseRingInfo(ring, &info);
    return info;
}

} // namespace ferrotone::audio::testing

#include "platform/kernel/event.h"

namespace ferrotone::audio::testing {

RingEvents::RingEvents() {
    for (HANDLE& h : m_events)
        h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

RingEvents::~RingEvents() {
    for (HANDLE h : m_events)
        CloseHandle(h);
}

HRESULT RingEvents::Attach(IUnknown* ring, DWORD dwBlockBytes) {
    LPVOID pv = nullptr;
    const HRESULT hr = ring->QueryInterface(IID_IDirectSoundNotify, &pv);
    if (hr != DS_OK)
        return hr;
    COwningRef<IDirectSoundNotify> notify;
    notify.Attach(static_cast<IDirectSoundNotify*>(pv));
    DSBPOSITIONNOTIFY positions[5];
    for (DWORD j = 0; j < 5; ++j) {
        // Each offset is the last byte of a block, so with 1764-byte blocks the offsets are 1763,
        // 3527, 5291 and 7055, and the fifth event fires on stop.
        positions[j].dwOffset = j < 4 ? (j + 1) * dwBlockBytes - 1 : DSBPN_OFFSETSTOP;
        positions[j].hEventNotify = m_events[j];
    }
    // The ring refuses positions while it runs, so this must be called before Play or Start.
    return notify->SetNotificationPositions(5, positions);
}

} // namespace ferrotone::audio::testing
