#include "server/catalogue.hpp"

namespace corvane::server {
namespace {

constexpr const char* kCleanupLinux =
    R"PY(# Nettoyage des fichiers temporaires, de la corbeille et du cache de miniatures.
import os
import shutil
import tempfile
import time

home = os.path.expanduser("~")
cutoff = time.time() - 86400
uid = os.getuid()
freed = 0

def remove_file(path):
    global freed
    try:
        info = os.lstat(path)
        if info.st_uid != uid or info.st_mtime >= cutoff:
            return
        os.remove(path)
        freed += info.st_size
    except OSError:
        pass

def clean_tree(folder):
    for root, dirs, files in os.walk(folder, followlinks=False):
        for name in files:
            remove_file(os.path.join(root, name))

cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(home, ".cache")
clean_tree(os.path.join(cache, "thumbnails"))
clean_tree(tempfile.gettempdir())

data = os.environ.get("XDG_DATA_HOME") or os.path.join(home, ".local", "share")
trash = os.path.join(data, "Trash")
for part in ("files", "info"):
    folder = os.path.join(trash, part)
    if not os.path.isdir(folder):
        continue
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        try:
            if os.path.isdir(path) and not os.path.islink(path):
                size = sum(os.lstat(os.path.join(r, f)).st_size
                           for r, _, fs in os.walk(path) for f in fs)
                shutil.rmtree(path)
            else:
                size = os.lstat(path).st_size
                os.remove(path)
            freed += size
        except OSError:
            pass

print(f"Nettoyage termine : {freed / (1024 * 1024):.1f} Mo liberes.")
)PY";

constexpr const char* kFixNetworkLinux =
    R"PY(# Reparation de la connexion : vide le cache DNS puis verifie l'acces a Internet.
import shutil
import socket
import subprocess
import sys

def run(command):
    try:
        return subprocess.run(command, capture_output=True, text=True, timeout=20).returncode == 0
    except (OSError, subprocess.SubprocessError):
        return False

print("Vidage du cache DNS...")
if shutil.which("resolvectl") and run(["resolvectl", "flush-caches"]):
    print("Cache DNS vide.")
else:
    print("Cache DNS non vide (service de resolution absent ou droits insuffisants).")

if shutil.which("nmcli"):
    print("Reveil du reseau...")
    run(["nmcli", "networking", "on"])

reachable = False
for host, port in (("1.1.1.1", 443), ("8.8.8.8", 443)):
    try:
        with socket.create_connection((host, port), timeout=5):
            reachable = True
            break
    except OSError:
        continue
try:
    socket.gethostbyname("www.cloudflare.com")
    names = True
except OSError:
    names = False

if not reachable:
    print("Toujours pas de connexion Internet. Verifiez le cable, le Wi-Fi ou la box.",
          file=sys.stderr)
    sys.exit(1)
if not names:
    print("Internet repond mais les noms ne se resolvent pas (DNS).", file=sys.stderr)
    sys.exit(1)
print("Connexion Internet retablie.")
)PY";

constexpr const char* kFixPrinterLinux =
    R"PY(# Debloque l'impression : annule vos travaux bloques et reactive les imprimantes en pause.
import getpass
import shutil
import subprocess
import sys

def run(command):
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=20)
        return done.returncode, done.stdout
    except (OSError, subprocess.SubprocessError) as error:
        return 1, str(error)

if not shutil.which("lpstat"):
    print("Le systeme d'impression (CUPS) n'est pas installe.", file=sys.stderr)
    sys.exit(1)

user = getpass.getuser()
code, jobs = run(["lpstat", "-o"])
mine = [line for line in jobs.splitlines() if f" {user} " in f" {line} "]
if mine and run(["cancel", "-u", user])[0] == 0:
    print(f"{len(mine)} travail(x) d'impression annule(s).")
elif mine:
    print("Vos travaux d'impression n'ont pas pu etre annules.", file=sys.stderr)
    sys.exit(1)
else:
    print("Aucun travail d'impression en attente.")

code, printers = run(["lpstat", "-p"])
paused = [line.split()[1] for line in printers.splitlines()
          if line.startswith("printer ") and "disabled" in line]
for name in paused:
    if run(["cupsenable", name])[0] == 0:
        print(f"Imprimante {name} reactivee.")
    else:
        print(f"Imprimante {name} en pause : droits insuffisants pour la reactiver.")
print("Impression debloquee.")
)PY";

}  // namespace

const std::vector<CatalogueScript>& seed_catalogue_linux() {
    static const std::vector<CatalogueScript> scripts = {
        {"cleanup", "Nettoyage rapide",
         "Supprime vos fichiers temporaires, vide la corbeille et le cache des miniatures.",
         "maintenance", "python", kCleanupLinux, "linux"},
        {"fix_network", "Réparer la connexion", "Vide le cache DNS et vérifie l'accès à Internet.",
         "network", "python", kFixNetworkLinux, "linux"},
        {"fix_printer", "Débloquer l'imprimante",
         "Annule vos impressions bloquées et réactive les imprimantes en pause.", "printer",
         "python", kFixPrinterLinux, "linux"},
    };
    return scripts;
}

}  // namespace corvane::server
