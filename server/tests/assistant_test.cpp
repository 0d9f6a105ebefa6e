#include "server/assistant.hpp"

#include <gtest/gtest.h>

namespace corvane::server {
namespace {

// Sentences end with '.', '!' or '?' followed by a space or the end of the text.
int sentence_count(const std::string& text) {
    int count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c == '.' || c == '!' || c == '?') && (i + 1 == text.size() || text[i + 1] == ' ')) {
            ++count;
        }
    }
    return count;
}

// The prompt exactly as the scan page builds it.
std::string scan_prompt(int score, const std::string& problems) {
    return "Analyse ce rapport de securite PC et donne des recommandations claires et "
           "rassurantes en francais. Score: " +
           std::to_string(score) + "/100. Problemes: " + problems +
           ". Reponds en 3-4 phrases maximum avec des conseils concrets.";
}

TEST(Assistant, FoldsAccentsCaseAndApostrophes) {
    EXPECT_EQ(fold_text("Sécurité ÉLEVÉE, Ça Œuvre"), "securite elevee, ca oeuvre");
    EXPECT_EQ(fold_text("l\xE2\x80\x99imprimante"), "l'imprimante");
    EXPECT_EQ(fold_text("déjà 100 %"), "deja 100 %");
}

TEST(Assistant, QuestionsMapToTheirAction) {
    struct Case {
        const char* question;
        const char* action;  // nullptr: no action
    };
    const Case cases[] = {
        // The chat page's quick prompts.
        {"Mon PC est lent", "cleanup"},
        {"Comment liberer de l'espace ?", "cleanup"},
        {"J'ai un probleme d'imprimante", "fix_printer"},
        {"Securiser mon PC", "security_check"},
        // Accents, case and wording.
        {"Mon ordinateur RAME depuis hier", "cleanup"},
        {"Lenteurs au démarrage", "cleanup"},
        {"Comment libérer de la place sur le disque ?", "cleanup"},
        {"Mon disque est plein", "cleanup"},
        {"L\xE2\x80\x99IMPRIMANTE n'imprime plus", "fix_printer"},
        {"Plus d'internet depuis ce matin", "fix_network"},
        {"Le Wi-Fi se coupe", "fix_network"},
        {"Problème de réseau", "fix_network"},
        {"J'ai peut-être un VIRUS", "security_check"},
        {"Est-ce que mon pare-feu est actif ?", "security_check"},
        // No action.
        {"Bonjour !", nullptr},
        {"Merci beaucoup", nullptr},
        {"Excellent travail", nullptr},  // "lent" inside a word is not slowness
        {"Quelle heure est-il ?", nullptr},
    };
    for (const auto& c : cases) {
        const AssistantReply reply = answer_message(c.question);
        EXPECT_FALSE(reply.response.empty()) << c.question;
        if (c.action == nullptr) {
            EXPECT_FALSE(reply.action.has_value()) << c.question << " -> " << *reply.action;
        } else {
            EXPECT_EQ(reply.action.value_or("(none)"), c.action) << c.question;
        }
    }
}

TEST(Assistant, GreetingFallbackAndTopicsAnswerDifferently) {
    const auto greeting = answer_message("Salut").response;
    const auto fallback = answer_message("Quelle heure est-il ?").response;
    EXPECT_NE(greeting, fallback);
    EXPECT_NE(fallback.find("technicien"), std::string::npos);
    // A greeting with a question answers the question.
    EXPECT_EQ(answer_message("Bonjour, mon imprimante est bloquée").action, "fix_printer");
}

TEST(Assistant, ScanReportAdviceFollowsTheListedProblems) {
    const std::string problems =
        "Protection Antivirus: Antivirus desactive. La protection est coupee. "
        "Espace Disque: 1 disque presque plein. Le disque C: est presque plein";
    const AssistantReply reply = answer_message(scan_prompt(45, problems));
    EXPECT_FALSE(reply.action.has_value());
    const std::string& text = reply.response;
    EXPECT_NE(text.find("45/100"), std::string::npos);
    EXPECT_NE(text.find("antivirus"), std::string::npos);
    EXPECT_NE(text.find("espace disque"), std::string::npos);
    EXPECT_EQ(text.find("Bureau à distance"), std::string::npos);
    EXPECT_LT(text.find("antivirus"), text.find("espace disque"));  // report order kept
    EXPECT_GE(sentence_count(text), 3) << text;
    EXPECT_LE(sentence_count(text), 4) << text;
}

TEST(Assistant, ScanReportAdviceStaysShortWhateverTheList) {
    const std::string all =
        "Journaux Systeme Windows: 12 erreurs. x. Stabilite Systeme (BSOD): 2 crashs. x. "
        "Protection Antivirus: a. b. Applications a Risque: c. d. Bureau a Distance (RDP): "
        "active. e. Ports Reseau: f. g. Extensions Chrome: h. i. Programmes Demarrage: j. k. "
        "Espace Disque: l. m. Mises a Jour Windows: n. o";
    for (const auto& problems :
         {std::string("Aucun probleme majeur"), all, std::string("Section inconnue: rien. rien")}) {
        for (int score : {100, 70, 10}) {
            const std::string text = answer_message(scan_prompt(score, problems)).response;
            EXPECT_GE(sentence_count(text), 3) << score << " " << text;
            EXPECT_LE(sentence_count(text), 4) << score << " " << text;
        }
    }
    const std::string none = answer_message(scan_prompt(95, "Aucun probleme majeur")).response;
    EXPECT_NE(none.find("Bonne nouvelle"), std::string::npos);
}

}  // namespace
}  // namespace corvane::server
