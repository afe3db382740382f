/*
 * Gathers the latency the server has configured for each sink from repeated asynchronous sink-info
 * requests. Query sends one request and counts it in m_pending. OnSinkInfo runs from the context's
 * main loop: it records each answer in seconds under the sink's name, and on the end-of-list call
 * it lowers the count and frees the query. MedianSeconds takes the median of whatever answers
 * arrived.
 */
#include "bench/sink_latency.h"

#include "bench/analysis.h"

namespace ferrotone::bench {

namespace {

struct SinkQuery {
    SinkLatencies* latencies;
    std::string sink;
};

} // namespace

void SinkLatencies::Query(pa_context* context, const std::string& sink) {
    // The query lives on the heap until the end-of-list callback frees it; if no request goes out,
    // no callback comes, so it is freed here.
    auto* q = new SinkQuery{this, sink};
    pa_operation* op = pa_context_get_sink_info_by_name(context, sink.c_str(), OnSinkInfo, q);
    if (op == nullptr) {
        delete q;
        return;
    }
    ++m_pending;
    pa_operation_unref(op);
}

void SinkLatencies::OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* q = static_cast<SinkQuery*>(userdata);
    if (eol != 0) {
        --q->latencies->m_pending;
        delete q;
        return;
    }
    if (info != nullptr)
        q->latencies->m_configuredSeconds[q->sink].push_back(
            static_cast<double>(info->configured_latency) / 1e6);
}

double SinkLatencies::MedianSeconds(const std::string& sink) const {
    const auto it = m_configuredSeconds.find(sink);
    return Median(it == m_configuredSeconds.end() ? std::vector<double>{} : it->second);
}

std::string SinkOfMonitor(const std::string& source) {
    const std::string suffix = ".monitor";
    // The name must be longer than the suffix, so a bare ".monitor" comes back unchanged;
    // "out.x.monitor" gives "out.x".
    if (source.size() > suffix.size() &&
        source.compare(source.size() - suffix.size(), suffix.size(), suffix) == 0)
        return source.substr(0, source.size() - suffix.size());
    return source;
}

} // namespace ferrotone::bench
