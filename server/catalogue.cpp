#include "server/catalogue.hpp"

namespace corvane::server {
namespace {

constexpr const char* kCleanup =
    R"PS(# Nettoyage des fichiers temporaires, de la corbeille et du cache de miniatures.
$ErrorActionPreference = 'SilentlyContinue'
$cutoff = (Get-Date).AddDays(-1)
$folders = @($env:TEMP, "$env:WINDIR\Temp", "$env:LOCALAPPDATA\Microsoft\Windows\INetCache")
$freed = 0
foreach ($folder in $folders) {
    if (-not (Test-Path -LiteralPath $folder)) { continue }
    Get-ChildItem -LiteralPath $folder -Recurse -Force -File |
        Where-Object { $_.LastWriteTime -lt $cutoff } |
        ForEach-Object {
            $size = $_.Length
            Remove-Item -LiteralPath $_.FullName -Force
            if (-not (Test-Path -LiteralPath $_.FullName)) { $freed += $size }
        }
}
Get-ChildItem -LiteralPath "$env:LOCALAPPDATA\Microsoft\Windows\Explorer" -Filter 'thumbcache_*.db' -Force |
    ForEach-Object { $size = $_.Length; Remove-Item -LiteralPath $_.FullName -Force; if (-not (Test-Path -LiteralPath $_.FullName)) { $freed += $size } }
Clear-RecycleBin -Force -Confirm:$false
Write-Output ("Nettoyage termine : {0:N1} Mo liberes." -f ($freed / 1MB))
exit 0
)PS";

constexpr const char* kDiskCheck = R"BAT(@echo off
rem Verification en lecture seule du disque systeme et de l'image Windows.
setlocal
echo Verification du disque %SystemDrive% (lecture seule)...
chkdsk %SystemDrive%
set CHK=%ERRORLEVEL%
net session >nul 2>&1
if %ERRORLEVEL%==0 (
    echo Verification de l'image Windows...
    DISM /Online /Cleanup-Image /ScanHealth
) else (
    echo Droits administrateur absents : verification de l'image Windows ignoree.
)
if %CHK% GEQ 2 (
    echo Des erreurs ont ete trouvees sur le disque. Contactez votre technicien. 1>&2
    exit /b 1
)
echo Aucune erreur de disque detectee.
exit /b 0
)BAT";

constexpr const char* kFixNetwork = R"BAT(@echo off
rem Reinitialisation de la configuration reseau : cache DNS, adresse IP, Winsock.
setlocal
echo Vidage du cache DNS...
ipconfig /flushdns
if errorlevel 1 (
    echo Impossible de vider le cache DNS. 1>&2
    exit /b 1
)
echo Renouvellement de l'adresse IP...
ipconfig /release >nul
ipconfig /renew
net session >nul 2>&1
if %ERRORLEVEL%==0 (
    echo Reinitialisation de Winsock et de la pile IP...
    netsh winsock reset
    netsh int ip reset
    echo Un redemarrage du PC terminera la reinitialisation.
) else (
    echo Droits administrateur absents : Winsock non reinitialise.
)
ping -n 2 1.1.1.1 >nul
if errorlevel 1 (
    echo Toujours pas de connexion Internet apres la reinitialisation. 1>&2
    exit /b 1
)
echo Connexion Internet retablie.
exit /b 0
)BAT";

constexpr const char* kNetworkReport =
    R"PY(# Diagnostic de connexion : resolution DNS et acces HTTPS a quelques sites connus.
import socket
import ssl
import sys
import time

HOSTS = ["www.google.com", "www.microsoft.com", "www.cloudflare.com"]

def check(host):
    started = time.monotonic()
    address = socket.gethostbyname(host)
    context = ssl.create_default_context()
    with socket.create_connection((host, 443), timeout=5) as raw:
        with context.wrap_socket(raw, server_hostname=host):
            pass
    return address, (time.monotonic() - started) * 1000

failures = 0
for host in HOSTS:
    try:
        address, ms = check(host)
        print(f"OK    {host} ({address}) en {ms:.0f} ms")
    except OSError as error:
        failures += 1
        print(f"ECHEC {host} : {error}")

if failures == len(HOSTS):
    print("Aucun site joignable : verifiez le cable, le Wi-Fi ou la box.", file=sys.stderr)
    sys.exit(1)
print("Diagnostic termine.")
)PY";

constexpr const char* kFixPrinter =
    R"PS(# Debloque l'impression : arrete le spouleur, vide la file d'attente, le redemarre.
$ErrorActionPreference = 'Stop'
$principal = New-Object Security.Principal.WindowsPrincipal([Security.Principal.WindowsIdentity]::GetCurrent())
if (-not $principal.IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)) {
    [Console]::Error.WriteLine("Droits administrateur necessaires pour redemarrer le service d'impression.")
    exit 1
}
try {
    Stop-Service -Name Spooler -Force
    $queue = Join-Path $env:WINDIR 'System32\spool\PRINTERS'
    $jobs = @(Get-ChildItem -LiteralPath $queue -File -Force)
    $jobs | Remove-Item -Force
    Start-Service -Name Spooler
    $state = (Get-Service -Name Spooler).Status
    Write-Output ("{0} travail(aux) bloque(s) supprime(s). Service d'impression : {1}." -f $jobs.Count, $state)
    exit 0
} catch {
    [Console]::Error.WriteLine("Echec de la remise en route de l'impression : $($_.Exception.Message)")
    Start-Service -Name Spooler -ErrorAction SilentlyContinue
    exit 1
}
)PS";

constexpr const char* kSecurityCheck =
    R"PS(# Met a jour Microsoft Defender et lance une analyse rapide.
$ErrorActionPreference = 'Stop'
try {
    $status = Get-MpComputerStatus
} catch {
    [Console]::Error.WriteLine("Microsoft Defender n'est pas disponible sur ce PC.")
    exit 1
}
if (-not $status.AntivirusEnabled) {
    [Console]::Error.WriteLine("L'antivirus est desactive : reactivez-le dans Securite Windows.")
    exit 1
}
Update-MpSignature
Start-MpScan -ScanType QuickScan
$threats = @(Get-MpThreatDetection | Where-Object { $_.InitialDetectionTime -gt (Get-Date).AddHours(-1) })
$profiles = Get-NetFirewallProfile | Where-Object { -not $_.Enabled } | ForEach-Object { $_.Name }
Write-Output "Definitions antivirus a jour, analyse rapide terminee."
if ($profiles) { Write-Output ("Pare-feu desactive pour : " + ($profiles -join ', ')) }
if ($threats.Count -gt 0) {
    Write-Output ("{0} menace(s) detectee(s) et traitee(s) par Defender." -f $threats.Count)
} else {
    Write-Output "Aucune menace detectee."
}
exit 0
)PS";

constexpr const char* kSystemReport =
    R"PY(# Resume du systeme pour le technicien : OS, processeur, memoire, disques, demarrage.
import ctypes
import os
import platform
import shutil
import string
import time

class MemoryStatus(ctypes.Structure):
    _fields_ = [("dwLength", ctypes.c_ulong), ("dwMemoryLoad", ctypes.c_ulong),
                ("ullTotalPhys", ctypes.c_ulonglong), ("ullAvailPhys", ctypes.c_ulonglong),
                ("ullTotalPageFile", ctypes.c_ulonglong), ("ullAvailPageFile", ctypes.c_ulonglong),
                ("ullTotalVirtual", ctypes.c_ulonglong), ("ullAvailVirtual", ctypes.c_ulonglong),
                ("ullAvailExtendedVirtual", ctypes.c_ulonglong)]

GB = 1024 ** 3
print(f"Ordinateur : {platform.node()}")
print(f"Systeme    : {platform.system()} {platform.release()} ({platform.version()})")
print(f"Processeur : {platform.processor()} - {os.cpu_count()} coeurs logiques")
if os.name == "nt":
    memory = MemoryStatus()
    memory.dwLength = ctypes.sizeof(MemoryStatus)
    ctypes.windll.kernel32.GlobalMemoryStatusEx(ctypes.byref(memory))
    print(f"Memoire    : {memory.ullTotalPhys / GB:.1f} Go, {memory.dwMemoryLoad} % utilises")
    uptime = ctypes.windll.kernel32.GetTickCount64() / 1000
    print(f"Allume depuis : {uptime / 3600:.1f} h")
    roots = [f"{letter}:\\" for letter in string.ascii_uppercase if os.path.exists(f"{letter}:\\")]
else:
    roots = ["/"]
for root in roots:
    try:
        usage = shutil.disk_usage(root)
    except OSError:
        continue
    print(f"Disque {root} : {usage.free / GB:.1f} Go libres sur {usage.total / GB:.1f} Go")
print(f"Rapport genere le {time.strftime('%d/%m/%Y %H:%M')}")
)PY";

}  // namespace

const std::vector<CatalogueScript>& seed_catalogue() {
    static const std::vector<CatalogueScript> scripts = {
        {"cleanup", "Nettoyage rapide",
         "Supprime les fichiers temporaires, vide la corbeille et le cache des miniatures.",
         "maintenance", "powershell", kCleanup, "windows"},
        {"disk_check", "Vérification du disque",
         "Contrôle le disque système et l'image Windows sans rien modifier.", "maintenance",
         "batch", kDiskCheck, "windows"},
        {"fix_network", "Réparer la connexion",
         "Vide le cache DNS, renouvelle l'adresse IP et réinitialise Winsock.", "network", "batch",
         kFixNetwork, "windows"},
        {"network_report", "Diagnostic Internet",
         "Teste la résolution DNS et l'accès sécurisé à quelques sites connus.", "network",
         "python", kNetworkReport},
        {"fix_printer", "Débloquer l'imprimante",
         "Redémarre le service d'impression et vide la file d'attente bloquée.", "printer",
         "powershell", kFixPrinter, "windows"},
        {"security_check", "Vérification de sécurité",
         "Met à jour l'antivirus, lance une analyse rapide et contrôle le pare-feu.", "security",
         "powershell", kSecurityCheck, "windows"},
        {"system_report", "Rapport système",
         "Résume le système, la mémoire et les disques pour votre technicien.", "custom", "python",
         kSystemReport},
    };
    return scripts;
}

bool is_known_category(std::string_view category) {
    return category == "maintenance" || category == "network" || category == "printer" ||
           category == "security" || category == "custom";
}

bool is_known_os(std::string_view os) { return os.empty() || os == "windows" || os == "linux"; }

bool is_known_language(std::string_view language) {
    return language == "powershell" || language == "batch" || language == "python";
}

}  // namespace corvane::server
