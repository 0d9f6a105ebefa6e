#include "server/release_page.hpp"

namespace corvane::server {
namespace {

constexpr std::string_view kStyle =
    "body{font-family:'Segoe UI',Arial,sans-serif;background:#0f1115;color:#e8e8e8;"
    "margin:0;padding:40px}main{max-width:720px;margin:0 auto;background:#1a1d24;"
    "border-radius:16px;padding:32px;border-top:3px solid #ff6b00}"
    "h1{color:#ff6b00;margin-top:0}.date{color:#9aa0a6;font-size:14px}"
    ".notes p{line-height:1.6;margin:0 0 8px}.empty{color:#9aa0a6;font-style:italic}";

std::string page(std::string_view title, std::string_view body) {
    std::string html;
    html += "<!DOCTYPE html>\n<html lang=\"fr\">\n<head>\n<meta charset=\"utf-8\">\n";
    html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    html += "<title>";
    html += title;
    html += "</title>\n<style>";
    html += kStyle;
    html += "</style>\n</head>\n<body>\n<main>\n";
    html += body;
    html += "</main>\n</body>\n</html>\n";
    return html;
}

}  // namespace

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string release_page_html(const Release& release) {
    const std::string version = html_escape(release.version);
    std::string body;
    body += "<h1>Corvane Tessaly v" + version + "</h1>\n";
    const std::string date = release.published_at.substr(0, 10);
    if (date.size() == 10) {
        // ISO date "yyyy-mm-dd" shown as "dd/mm/yyyy".
        body += "<p class=\"date\">Publiée le " + html_escape(date.substr(8, 2)) + "/" +
                html_escape(date.substr(5, 2)) + "/" + html_escape(date.substr(0, 4)) + "</p>\n";
    }
    body += "<h2>Nouveautés</h2>\n<div class=\"notes\">\n";
    if (release.notes.empty()) {
        body += "<p class=\"empty\">Aucune note pour cette version.</p>\n";
    } else {
        std::size_t start = 0;
        while (start <= release.notes.size()) {
            auto end = release.notes.find('\n', start);
            if (end == std::string::npos) end = release.notes.size();
            std::string_view line(release.notes.data() + start, end - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            body += "<p>" + html_escape(line) + "</p>\n";
            start = end + 1;
        }
    }
    body +=
        "</div>\n<p>Pour installer cette version, contactez votre technicien Corvane ou "
        "demandez-lui de la déployer sur votre PC.</p>\n";
    return page("Corvane Tessaly v" + version, body);
}

std::string release_not_found_html(std::string_view version) {
    std::string body = "<h1>Version introuvable</h1>\n<p>La version " + html_escape(version) +
                       " de Corvane Tessaly n'existe pas.</p>\n";
    return page("Version introuvable - Corvane Tessaly", body);
}

}  // namespace corvane::server
