#include "scan/judge.hpp"

namespace corvane::scan {

nlohmann::ordered_json report_to_json(const ScanReport& report) {
    using json = nlohmann::ordered_json;
    json sections = json::array();
    for (const ScanSection& s : report.sections) {
        json items = s.items.is_object() ? s.items : json::object();
        if (!items.contains("summary")) items["summary"] = "";
        if (!items.contains("details")) items["details"] = json::array();
        sections.push_back({{"title", s.title},
                            {"icon", s.icon},
                            {"status", s.status},
                            {"explanation", s.explanation},
                            {"action", s.action},
                            {"items", std::move(items)}});
    }
    return {{"timestamp", report.timestamp},
            {"hostname", report.hostname},
            {"username", report.username},
            {"osVersion", report.os_version},
            {"score", report.score},
            {"status", report.status},
            {"message", report.message},
            {"advice", report.advice},
            {"summary",
             {{"critical", report.summary.critical},
              {"warning", report.summary.warning},
              {"info", report.summary.info},
              {"ok", report.summary.ok},
              {"total", report.summary.total}}},
            {"sections", std::move(sections)}};
}

}  // namespace corvane::scan
