// The process's entry: the program's audio goes through the sound server, and the framework's
// start-up runs the application object.
#include "platform/afx/afxwin.h"
#include "platform/audio/audiobackend.h"
#include "platform/audio/pulse/pulsebackend.h"

int main(int argc, char** argv) {
    ferrotone::audio::PulseBackend backend;
    ferrotone::audio::SetAudioBackend(&backend);
    const int nExitCode = AfxWinMain(argc, argv);
    ferrotone::audio::SetAudioBackend(nullptr);
    return nExitCode;
}
