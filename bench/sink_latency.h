// The latency the server has configured for a sink, as it answers when asked: the probe asks once
// a second during the measurement and reports the median of the answers.
#pragma once

#include <pulse/pulseaudio.h>

#include <map>
#include <string>
#include <vector>

namespace ferrotone::bench {

class SinkLatencies {
public:
    // The answer comes through the context's main loop.
    void Query(pa_context* context, const std::string& sink);
    bool Pending() const { return m_pending > 0; }
    // NaN when the sink never answered.
    double MedianSeconds(const std::string& sink) const;

private:
    static void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata);

    std::map<std::string, std::vector<double>> m_configuredSeconds;
    int m_pending = 0;
};

// The sink a monitor source shows; any other source's own name.
std::string SinkOfMonitor(const std::string& source);

} // namespace ferrotone::bench
