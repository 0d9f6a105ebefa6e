#include "agent/desktop/crash_reloads.hpp"

namespace corvane::shell {

CrashReloads::Answer CrashReloads::on_crash(Clock::time_point now) {
    if (last_crash_ && now - *last_crash_ >= calm_period_) reloads_ = 0;
    last_crash_ = now;
    if (reloads_ >= max_reloads_) {
        failure_shown_ = true;
        return Answer::ShowFailure;
    }
    ++reloads_;
    failure_shown_ = false;
    return Answer::Reload;
}

void CrashReloads::on_user_retry() {
    if (!failure_shown_) return;
    failure_shown_ = false;
    reloads_ = 0;
    last_crash_.reset();
}

const char* crash_failure_page() {
    return R"(<!DOCTYPE html>
<html lang="fr" translate="no"><head><meta charset="utf-8"><title>Corvane Tessaly</title>
<meta name="google" content="notranslate">
<meta name="color-scheme" content="dark">
<style>
body { margin: 0; height: 100vh; display: flex; align-items: center; justify-content: center;
       background: #0a0a0a; color: #fff; font-family: "Segoe UI", system-ui, sans-serif; }
main { max-width: 520px; padding: 32px; text-align: center; background: #1e1e1e;
       border: 1px solid rgba(255, 255, 255, 0.08); border-radius: 16px; }
h1 { font-size: 22px; margin: 0 0 12px; }
p { color: #d1d5db; line-height: 1.5; margin: 0 0 12px; }
a { display: inline-block; margin-top: 8px; padding: 10px 20px; border-radius: 8px;
    background: #ff6b00; color: #0a0a0a; font-weight: 600; text-decoration: none; }
</style></head>
<body><main id="crash-failure">
<h1>Le tableau de bord ne peut pas s'afficher</h1>
<p>L'affichage s'est arrêté plusieurs fois de suite. L'agent continue de surveiller et de
protéger votre PC en arrière-plan.</p>
<p>Réessayez dans un instant. Si le problème continue, redémarrez l'ordinateur ou contactez
votre technicien.</p>
<a id="crash-retry" href="corvane://app/index.html">Réessayer</a>
</main></body></html>
)";
}

}  // namespace corvane::shell
