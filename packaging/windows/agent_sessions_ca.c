/* Installer custom actions that end the agents running in users' sessions before an upgrade or
 * a removal, and start the upgraded agent again in those sessions afterwards.
 *
 * A deployment tool runs the installer as SYSTEM in session 0, where Restart Manager cannot close
 * programs in the users' sessions: the files stay in use, the upgrade ends in 3010 and the old
 * agents keep running. Each agent waits on the event Global\CorvaneTessalyStop-<session>
 * (agent/installer_stop.hpp), which SYSTEM and the administrators may set.
 *
 * StopAgents (immediate, before InstallValidate): sets the event of every session that has one,
 * waits a few seconds for the agents to end, and keeps the sessions in CorvaneAgentSessions.
 * StartAgents (immediate, after InstallFinalize): starts the installed agent in each of those
 * sessions still active, as its user. That takes SYSTEM (WTSQueryUserToken); an administrator
 * installing by hand has Restart Manager restart the agent instead, and the next login starts
 * it anyway (the Run value). */
#define WIN32_LEAN_AND_MEAN
#define UNICODE
#define _UNICODE
#include <windows.h>
#include <msi.h>
#include <msiquery.h>
#include <stdio.h>
#include <tlhelp32.h>
#include <userenv.h>
#include <wchar.h>
#include <wtsapi32.h>

#define MAX_AGENTS 64
/* How long the agents have to end once asked; they end at once, so this is a bound only. */
#define AGENT_END_WAIT_MS 5000

static void log_text(MSIHANDLE install, const wchar_t* text) {
    MSIHANDLE record = MsiCreateRecord(0);
    MsiRecordSetStringW(record, 0, text);
    MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
    MsiCloseHandle(record);
}

/* Waits (bounded) for every running corvane-tessaly.exe to end. */
static void wait_for_agents(void) {
    HANDLE agents[MAX_AGENTS];
    DWORD count = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && count < MAX_AGENTS;
         more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, L"corvane-tessaly.exe") != 0) continue;
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID);
        if (process != NULL) agents[count++] = process;
    }
    CloseHandle(snapshot);
    if (count > 0) WaitForMultipleObjects(count, agents, TRUE, AGENT_END_WAIT_MS);
    for (DWORD i = 0; i < count; ++i) CloseHandle(agents[i]);
}

__declspec(dllexport) UINT __stdcall StopAgents(MSIHANDLE install) {
    WTS_SESSION_INFOW* sessions = NULL;
    DWORD count = 0;
    if (!WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count)) {
        log_text(install, L"Corvane Tessaly: the sessions cannot be listed; agents left running");
        return ERROR_SUCCESS;
    }
    wchar_t asked[1024] = L"";
    size_t used = 0;
    DWORD stopped = 0;
    for (DWORD i = 0; i < count; ++i) {
        wchar_t name[64];
        _snwprintf(name, 64, L"Global\\CorvaneTessalyStop-%lu", sessions[i].SessionId);
        name[63] = L'\0';
        HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
        if (event == NULL) continue; /* no agent in that session */
        SetEvent(event);
        CloseHandle(event);
        ++stopped;
        int n = _snwprintf(asked + used, 1024 - used, L"%s%lu", used ? L";" : L"",
                           sessions[i].SessionId);
        if (n > 0 && used + (size_t)n < 1024) used += (size_t)n;
    }
    WTSFreeMemory(sessions);
    if (stopped > 0) {
        wait_for_agents();
        MsiSetPropertyW(install, L"CorvaneAgentSessions", asked);
        log_text(install, L"Corvane Tessaly: the agents of the users' sessions were asked to end");
    }
    return ERROR_SUCCESS;
}

/* Starts `program` in `session` as the session's user. FALSE when that cannot be done. */
static BOOL start_in_session(DWORD session, const wchar_t* program) {
    HANDLE token = NULL;
    if (!WTSQueryUserToken(session, &token)) return FALSE;
    void* environment = NULL;
    CreateEnvironmentBlock(&environment, token, FALSE);
    wchar_t command[MAX_PATH + 4];
    _snwprintf(command, MAX_PATH + 4, L"\"%s\"", program);
    command[MAX_PATH + 3] = L'\0';
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.lpDesktop = L"winsta0\\default";
    PROCESS_INFORMATION info;
    BOOL started =
        CreateProcessAsUserW(token, program, command, NULL, NULL, FALSE, CREATE_UNICODE_ENVIRONMENT,
                             environment, NULL, &startup, &info);
    if (started) {
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    if (environment) DestroyEnvironmentBlock(environment);
    CloseHandle(token);
    return started;
}

__declspec(dllexport) UINT __stdcall StartAgents(MSIHANDLE install) {
    wchar_t sessions[1024] = L"";
    DWORD size = 1024;
    if (MsiGetPropertyW(install, L"CorvaneAgentSessions", sessions, &size) != ERROR_SUCCESS ||
        sessions[0] == L'\0') {
        return ERROR_SUCCESS;
    }
    wchar_t folder[MAX_PATH] = L"";
    size = MAX_PATH;
    MsiGetPropertyW(install, L"INSTALLDIR", folder, &size);
    wchar_t program[MAX_PATH];
    _snwprintf(program, MAX_PATH, L"%scorvane-tessaly.exe", folder);
    program[MAX_PATH - 1] = L'\0';
    if (GetFileAttributesW(program) == INVALID_FILE_ATTRIBUTES) return ERROR_SUCCESS;
    DWORD failed = 0;
    for (wchar_t* next = sessions; *next;) {
        wchar_t* end = NULL;
        const unsigned long session = wcstoul(next, &end, 10);
        if (end == next) break;
        if (!start_in_session(session, program)) ++failed;
        next = *end == L';' ? end + 1 : end;
    }
    log_text(install, failed == 0 ? L"Corvane Tessaly: the agent was started again in the users' "
                                    L"sessions"
                                  : L"Corvane Tessaly: the agent could not be started again in "
                                    L"some sessions (it starts at their next login)");
    return ERROR_SUCCESS;
}
