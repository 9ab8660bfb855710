/*
 * Implements each configuration operation as one request over the transport. The request is a
 * header built from the server ID, an opcode and a direction. It goes through QueryConfig for
 * reads and payload-free commands, or through SetConfig for writes. Two templates carry the shared
 * steps: getRecord unpacks a fixed-size reply payload into a record, and setRecord sends a
 * record's packed bytes. Several operations try an extended opcode first and fall back to the
 * older one.
 */
#include "link/Configops.h"

#include "link/Debugprint.h"
#include "link/Transport.h"

#include <array>

namespace veltrane::link {

namespace {

    // A request without payload (login, logout, restart, factory default).
    int query(const TRequestHeader& header)
    {
        TReplyHeader reply;
        // Any non-zero transport result is reported as CONFIG_NO_REPLY; only a completed
        // transaction passes the server's Status on.
        if (QueryConfig(header, &reply, {}) != 0)
            return CONFIG_NO_REPLY;
        return reply.Status;
    }

    // Reads one record: cleared first, then the reply's payload whatever its Status,
    // cleaned up only after Status 0.
    template <class Record> int getRecord(const ServerIdChars& serverId, uint32_t opcode, Record* record)
    {
        // A null record gives CONFIG_NO_REPLY without sending anything.
        if (!record)
            return CONFIG_NO_REPLY;
        *record = Record {};
        // The reply payload goes into a zeroed buffer of the record's fixed wire size,
        // Record::kSize.
        std::array<uint8_t, Record::kSize> payload {};
        TReplyHeader reply;
        if (QueryConfig(MakeRequestHeader(serverId, opcode, kDirectionGet), &reply, payload) != 0)
            return CONFIG_NO_REPLY;
        record->unpack(payload);
        if (reply.Status == CONFIG_OK)
            record->normalise();
        return reply.Status;
    }

    // Writes one record; SetConfig's own result.
    template <class Record>
    int setRecord(const ServerIdChars& serverId, uint32_t opcode, const Record& record)
    {
        const auto payload = record.packed();
        TReplyHeader reply;
        return SetConfig(MakeRequestHeader(serverId, opcode, kDirectionSet), payload, &reply);
    }

    int okOrNoReply(int result)
    {
        // Every result other than CONFIG_OK becomes CONFIG_NO_REPLY, so a set operation's caller
        // sees only 0 or -1.
        return result == CONFIG_OK ? CONFIG_OK : CONFIG_NO_REPLY;
    }

} // namespace

int Login(const ServerIdChars& serverId, std::string_view userName, std::string_view password, int mode)
{
    // Modes other than 0 and 1 are sent with direction 0; for example, mode 5 logs in exactly as
    // mode 0 does.
    const uint32_t direction = mode == 0 || mode == 1 ? static_cast<uint32_t>(mode) : 0;
    TRequestHeader header = MakeRequestHeader(serverId, OPCODE_LOGIN, direction);
    SetLoginParams(header, userName, password);
    return query(header);
}

int Logout(const ServerIdChars& serverId)
{
    return query(MakeRequestHeader(serverId, OPCODE_LOGOUT, kDirectionGet));
}

int RestartServer(const ServerIdChars& serverId)
{
    return query(MakeRequestHeader(serverId, OPCODE_RESTART, kDirectionSet));
}

int FactoryDefault(const ServerIdChars& serverId)
{
    return query(MakeRequestHeader(serverId, OPCODE_FACTORY_DEFAULT, kDirectionSet));
}

int GetGeneral(const ServerIdChars& serverId, TGeneralConfig* config)
{
    return getRecord(serverId, OPCODE_GENERAL_EX, config);
}

int SetGeneral(const ServerIdChars& serverId, TGeneralConfig config)
{
    // The name is a field of 16 bytes on the wire: never trace more of it.
    for (int i = 0; i < 3; ++i)
        DebugPrint("SetGeneral(): hostname:%.16s", config.ServerName.c_str());
    // Format 1 picks the extended opcode; any other Format, 0 included, picks the older one.
    const int result = setRecord(serverId, config.Format == 1 ? OPCODE_GENERAL_EX : OPCODE_GENERAL, config);
    // The only set result kept apart from -1, so the caller can tell that the server ended the
    // login.
    if (result == CONFIG_LOGGED_OUT)
        return CONFIG_LOGGED_OUT;
    return okOrNoReply(result);
}

int GetTcpIpConfig(const ServerIdChars& serverId, TTcpIpConfig* config, bool status)
{
    return getRecord(serverId, status ? OPCODE_TCPIP_STATUS : OPCODE_TCPIP, config);
}

int SetTcpIpConfig(const ServerIdChars& serverId, TTcpIpConfig config)
{
    const uint32_t opcode = config.Format == 1 ? OPCODE_TCPIP_EX : OPCODE_TCPIP;
    DebugPrint("id %d %d \n", static_cast<int>(opcode), static_cast<int>(kDirectionSet));
    for (std::size_t i = 0; i < config.Ip.size(); ++i)
        DebugPrint("i=%d %ld ", static_cast<int>(i), static_cast<long>(config.Ip[i]));
    return okOrNoReply(setRecord(serverId, opcode, config));
}

int GetProtocolConfig(const ServerIdChars& serverId, TProtocolConfig* config)
{
    const int result = getRecord(serverId, OPCODE_PROTOCOL_EX, config);
    // Only a failed transaction falls back: a non-zero Status from the extended opcode is returned
    // as it came, and the record keeps that reply's payload.
    if (result != CONFIG_NO_REPLY)
        return result;
    return getRecord(serverId, OPCODE_PROTOCOL, config);
}

int SetProtocolConfig(const ServerIdChars& serverId, TProtocolConfig config)
{
    // Unlike the getter, any result but CONFIG_OK, a refused Status included, sends the record
    // again with the older opcode, and that second result decides.
    if (setRecord(serverId, OPCODE_PROTOCOL_EX, config) == CONFIG_OK)
        return CONFIG_OK;
    return okOrNoReply(setRecord(serverId, OPCODE_PROTOCOL, config));
}

int GetSnmpConfig(const ServerIdChars& serverId, TSnmpConfig* config)
{
    return getRecord(serverId, OPCODE_SNMP, config);
}

int GetEmailConfig(const ServerIdChars& serverId, TEmailConfig* config)
{
    const int result = getRecord(serverId, OPCODE_EMAIL_EX, config);
    if (result != CONFIG_NO_REPLY)
        return result;
    return getRecord(serverId, OPCODE_EMAIL, config);
}

int GetWirelessConfig(const ServerIdChars& serverId, TWirelessConfig* config)
{
    return getRecord(serverId, OPCODE_WIRELESS, config);
}

int SetWirelessConfig(const ServerIdChars& serverId, TWirelessConfig config)
{
    return okOrNoReply(setRecord(serverId, OPCODE_WIRELESS, config));
}

int GetUserAccounts(const ServerIdChars& serverId, TUserAccountTable* table)
{
    return getRecord(serverId, OPCODE_USER_ACCOUNT, table);
}

int SetUserAccounts(const ServerIdChars& serverId, TUserAccountRequest request)
{
    return okOrNoReply(setRecord(serverId, OPCODE_USER_ACCOUNT, request));
}

int GetTimeConfig(const ServerIdChars& serverId, TTimeConfig* config)
{
    return getRecord(serverId, OPCODE_TIME, config);
}

int SetTimeConfig(const ServerIdChars& serverId, TTimeConfig config)
{
    return okOrNoReply(setRecord(serverId, OPCODE_TIME, config));
}

int GetPrinterInfo(const ServerIdChars& serverId, TPrinterShareInfo* info)
{
    return getRecord(serverId, OPCODE_PRINTER_INFO, info);
}

} // namespace veltrane::link
