#include "server/assistant.hpp"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

namespace corvane::server {
namespace {

// Lowercase base letters for U+00C0..U+00FF; '\0' keeps the original character.
constexpr const char* kLatin1Fold[64] = {
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",
    "d", "n", "o", "o", "o", "o", "o",  "",  "o", "u", "u", "u", "u", "y", "",  "ss",
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",
    "d", "n", "o", "o", "o", "o", "o",  "",  "o", "u", "u", "u", "u", "y", "",  "y",
};

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// A keyword matches at a word start; "stem*" then matches any ending, a plain word must end
// there too. So "lent*" finds "lenteur" but not "excellent".
bool has_keyword(const std::string& folded, std::string_view keyword) {
    bool stem = false;
    if (!keyword.empty() && keyword.back() == '*') {
        stem = true;
        keyword.remove_suffix(1);
    }
    std::size_t pos = 0;
    while ((pos = folded.find(keyword, pos)) != std::string::npos) {
        const bool starts = pos == 0 || !is_letter(folded[pos - 1]);
        const std::size_t end = pos + keyword.size();
        const bool ends = stem || end == folded.size() || !is_letter(folded[end]);
        if (starts && ends) return true;
        ++pos;
    }
    return false;
}

bool has_any(const std::string& folded, const std::vector<std::string_view>& keywords) {
    for (auto k : keywords) {
        if (has_keyword(folded, k)) return true;
    }
    return false;
}

struct Topic {
    std::vector<std::string_view> keywords;
    const char* response;
    const char* action;  // nullptr: no suggested action
};

const std::vector<Topic>& topics() {
    static const std::vector<Topic> all = {
        {{"virus", "antivirus", "malware*", "securi*", "pirat*", "hack*", "ransomware*",
          "rancongiciel*", "phishing", "hameconnage", "arnaque*", "espion*", "trojan*",
          "cheval de troie", "defender", "pare-feu", "firewall"},
         "Pour protéger votre PC, vérifiez que votre antivirus et sa protection en temps réel "
         "sont activés, que le pare-feu est allumé et que Windows est à jour. N'ouvrez pas les "
         "pièces jointes ni les liens inattendus, même s'ils semblent venir d'un proche. Je peux "
         "lancer une vérification de sécurité (mise à jour des définitions et analyse rapide). "
         "Si vous pensez être infecté, utilisez le bouton d'urgence pour joindre un technicien.",
         "security_check"},
        {{"imprim*", "printer*", "spooler", "impression*"},
         "Les problèmes d'impression viennent souvent d'un travail bloqué dans la file "
         "d'attente. Vérifiez d'abord que l'imprimante est allumée, reliée et qu'elle a du "
         "papier. Je peux redémarrer le service d'impression et vider la file d'attente pour "
         "vous.",
         "fix_printer"},
        {{"internet", "reseau*", "wifi", "wi-fi", "wlan", "connexion*", "deconnect*", "dns",
          "ethernet", "box", "routeur*"},
         "Commencez par redémarrer votre box et vérifier que les autres appareils ont bien "
         "Internet. Si le problème ne touche que ce PC, je peux réinitialiser sa configuration "
         "réseau : vidage du cache DNS et renouvellement de l'adresse IP.",
         "fix_network"},
        {{"espace*", "disque*", "stockage", "plein*", "sature*", "liberer", "place"},
         "Pour libérer de l'espace, videz la corbeille, supprimez les téléchargements dont vous "
         "n'avez plus besoin et désinstallez les programmes inutilisés. Je peux aussi lancer un "
         "nettoyage des fichiers temporaires et des caches.",
         "cleanup"},
        {{"lent*", "ralenti*", "rame", "ramer", "rament", "lag*", "freeze*", "fige*", "bloque*",
          "performance*", "accelerer", "optimis*", "rapide*"},
         "Un PC lent est souvent encombré de fichiers temporaires ou de programmes lancés au "
         "démarrage. Fermez les applications inutiles et redémarrez votre PC si ce n'est pas "
         "fait depuis longtemps. Je peux lancer un nettoyage pour lui redonner de la vitesse.",
         "cleanup"},
        {{"merci*"},
         "Avec plaisir ! N'hésitez pas si vous avez une autre question sur votre PC.",
         nullptr},
        {{"bonjour", "salut", "bonsoir", "hello", "coucou", "hey"},
         "Bonjour ! Je suis l'assistant Corvane. Je peux vous aider si votre PC est lent, "
         "manque d'espace, n'imprime plus, n'a plus Internet ou si vous avez un doute sur sa "
         "sécurité. Que puis-je faire pour vous ?",
         nullptr},
    };
    return all;
}

constexpr const char* kFallback =
    "Je n'ai pas bien compris votre demande. Je peux vous aider pour un PC lent, le manque "
    "d'espace disque, l'imprimante, la connexion Internet ou la sécurité. Pour tout autre "
    "problème, utilisez le bouton d'urgence du tableau de bord : un technicien vous "
    "contactera.";

constexpr std::string_view kScanPrefix = "analyse ce rapport de securite pc";

struct SectionAdvice {
    std::string_view title;  // folded section title as the scan report writes it
    const char* advice;
};

constexpr SectionAdvice kSectionAdvice[] = {
    {"journaux systeme",
     "Des erreurs apparaissent dans les journaux système : redémarrez le PC et, si elles "
     "reviennent, notez leur source pour votre technicien."},
    {"stabilite systeme",
     "Des écrans bleus ont été relevés : installez les dernières mises à jour de Windows et de "
     "vos pilotes, et prévenez votre technicien s'ils se répètent."},
    {"protection antivirus",
     "Activez votre antivirus et sa protection en temps réel, mettez à jour ses définitions "
     "puis lancez une analyse rapide."},
    {"applications a risque",
     "Désinstallez les applications à risque dont vous ne vous servez pas, ou demandez conseil "
     "à votre technicien avant de les garder."},
    {"bureau a distance",
     "Désactivez le Bureau à distance si vous ne l'utilisez pas, car il ouvre une porte "
     "d'entrée sur votre PC."},
    {"ports reseau",
     "Fermez les programmes qui ouvrent des ports réseau sensibles et gardez le pare-feu "
     "activé pour bloquer les connexions entrantes."},
    {"extensions chrome",
     "Retirez de Chrome les extensions que vous ne reconnaissez pas ou n'utilisez plus."},
    {"programmes demarrage",
     "Désactivez les programmes inutiles au démarrage (Gestionnaire des tâches, onglet "
     "Démarrage) pour gagner en rapidité."},
    {"espace disque",
     "Libérez de l'espace disque en vidant la corbeille et en lançant le nettoyage de la Boîte "
     "à Outils."},
    {"mises a jour windows",
     "Installez dès que possible les mises à jour Windows en attente, puis redémarrez le PC."},
};

std::optional<int> read_score(const std::string& folded) {
    const std::string key = "score: ";
    const auto pos = folded.find(key);
    if (pos == std::string::npos) return std::nullopt;
    std::size_t i = pos + key.size();
    int value = 0;
    int digits = 0;
    while (i < folded.size() && std::isdigit(static_cast<unsigned char>(folded[i])) && digits < 4) {
        value = value * 10 + (folded[i] - '0');
        ++i;
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    return value;
}

}  // namespace

std::string fold_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(std::tolower(c));
            continue;
        }
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c == 0xC3 && next >= 0x80 && next <= 0xBF) {
            const char* base = kLatin1Fold[next - 0x80];
            if (*base != '\0') {
                out += base;
                ++i;
                continue;
            }
        } else if (c == 0xC5 && (next == 0x92 || next == 0x93)) {  // Œ œ
            out += "oe";
            ++i;
            continue;
        } else if (c == 0xE2 && next == 0x80 && i + 2 < text.size() &&
                   (static_cast<unsigned char>(text[i + 2]) == 0x98 ||
                    static_cast<unsigned char>(text[i + 2]) == 0x99)) {  // ‘ ’
            out += '\'';
            i += 2;
            continue;
        }
        out += static_cast<char>(c);
    }
    return out;
}

std::string scan_report_advice(std::string_view prompt) {
    const std::string folded = fold_text(prompt);

    // The problems are listed between "Problemes: " and the closing instruction.
    std::string problems;
    if (const auto start = folded.find("problemes: "); start != std::string::npos) {
        const auto from = start + std::string_view("problemes: ").size();
        const auto end = folded.find(". reponds en", from);
        problems = folded.substr(from, end == std::string::npos ? std::string::npos : end - from);
    }

    std::vector<std::pair<std::size_t, const char*>> found;
    for (const auto& section : kSectionAdvice) {
        const auto pos = problems.find(section.title);
        if (pos != std::string::npos) found.emplace_back(pos, section.advice);
    }
    std::sort(found.begin(), found.end());
    const bool listed_any =
        !problems.empty() && problems.find("aucun probleme majeur") == std::string::npos;

    std::string text;
    const auto score = read_score(folded);
    if (!score) {
        text = "Voici mes conseils après l'analyse de votre PC.";
    } else if (*score >= 80) {
        text = "Bonne nouvelle : avec un score de " + std::to_string(*score) +
               "/100, votre PC est globalement bien protégé.";
    } else if (*score >= 50) {
        text = "Votre PC obtient un score de " + std::to_string(*score) +
               "/100 : rien d'alarmant, mais quelques points méritent votre attention.";
    } else {
        text = "Votre PC obtient un score de " + std::to_string(*score) +
               "/100 : plusieurs points sont à corriger rapidement, sans paniquer pour autant.";
    }

    if (!listed_any) {
        text +=
            " Continuez à installer les mises à jour Windows et à garder votre antivirus actif."
            " Un nettoyage régulier avec la Boîte à Outils gardera votre PC rapide.";
        return text;
    }
    if (found.empty()) {
        text += " Suivez la recommandation affichée sous chaque point signalé dans le rapport.";
    }
    const std::size_t shown = std::min<std::size_t>(found.size(), 2);
    for (std::size_t i = 0; i < shown; ++i) text += std::string(" ") + found[i].second;
    if (found.size() > shown) {
        text +=
            " Pour les autres points signalés, votre technicien Corvane peut intervenir à "
            "distance si besoin.";
    } else {
        text += " En cas de doute, votre technicien Corvane peut vous aider à distance.";
    }
    return text;
}

AssistantReply answer_message(std::string_view message) {
    const std::string folded = fold_text(message);
    std::string_view trimmed = folded;
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) {
        trimmed.remove_prefix(1);
    }
    if (trimmed.substr(0, kScanPrefix.size()) == kScanPrefix) {
        return {scan_report_advice(message), std::nullopt};
    }
    for (const auto& topic : topics()) {
        if (has_any(folded, topic.keywords)) {
            AssistantReply reply{topic.response, std::nullopt};
            if (topic.action != nullptr) reply.action = topic.action;
            return reply;
        }
    }
    return {kFallback, std::nullopt};
}

}  // namespace corvane::server
