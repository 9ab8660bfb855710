#pragma once
// The configuration operations: one per opcode and direction, each one transaction
// over the transport that ConfigSocketIndex selects. Every operation takes the
// server's six ID characters first.
//
// Results: -1 (CONFIG_NO_REPLY) when the transaction failed. Otherwise a get operation
// (and Login, Logout, RestartServer, FactoryDefault) returns the reply's Status as it
// came; the record then holds the reply's payload whatever the Status, and is cleaned
// up (normalised) only after Status 0. A set operation returns 0 or -1, except
// SetGeneral, which also returns 81 when the server ended the login.

#include "link/Configrecords.h"

#include <string_view>

namespace veltrane::link {

// Log in with mode 0; mode 1 changes the account (user name and password) of the login
// held. Other modes log in. Returns -1 or the Status (0, CONFIG_LOGIN_INCORRECT,
// CONFIG_ALREADY_LOGGED_IN, ...). The user name and the password travel in plain text
// in the request, at most 16 bytes each; the password is never traced.
int Login(const ServerIdChars& serverId, std::string_view userName, std::string_view password, int mode);
int Logout(const ServerIdChars& serverId);
int RestartServer(const ServerIdChars& serverId);
int FactoryDefault(const ServerIdChars& serverId);

int GetGeneral(const ServerIdChars& serverId, TGeneralConfig* config);
// With OPCODE_GENERAL_EX when the record's Format is 1, else OPCODE_GENERAL.
int SetGeneral(const ServerIdChars& serverId, TGeneralConfig config);

// The status variant (OPCODE_TCPIP_STATUS) when `status` is true, else the settings.
int GetTcpIpConfig(const ServerIdChars& serverId, TTcpIpConfig* config, bool status);
// With OPCODE_TCPIP_EX when the record's Format is 1, else OPCODE_TCPIP.
int SetTcpIpConfig(const ServerIdChars& serverId, TTcpIpConfig config);

// OPCODE_PROTOCOL_EX first; a server that does not answer it is asked with
// OPCODE_PROTOCOL. The setter sends again with OPCODE_PROTOCOL unless the first is
// accepted.
int GetProtocolConfig(const ServerIdChars& serverId, TProtocolConfig* config);
int SetProtocolConfig(const ServerIdChars& serverId, TProtocolConfig config);

int GetSnmpConfig(const ServerIdChars& serverId, TSnmpConfig* config);
// OPCODE_EMAIL_EX first, then OPCODE_EMAIL.
int GetEmailConfig(const ServerIdChars& serverId, TEmailConfig* config);

int GetWirelessConfig(const ServerIdChars& serverId, TWirelessConfig* config);
int SetWirelessConfig(const ServerIdChars& serverId, TWirelessConfig config);

int GetUserAccounts(const ServerIdChars& serverId, TUserAccountTable* table);
int SetUserAccounts(const ServerIdChars& serverId, TUserAccountRequest request);

int GetTimeConfig(const ServerIdChars& serverId, TTimeConfig* config);
int SetTimeConfig(const ServerIdChars& serverId, TTimeConfig config);

int GetPrinterInfo(const ServerIdChars& serverId, TPrinterShareInfo* info);

} // namespace veltrane::link
