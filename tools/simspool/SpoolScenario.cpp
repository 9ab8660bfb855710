/*
 * Turns a seed text into a SpoolScenario and describes a scenario back as text. ReadScenarioLines
 * drives two handlers: a section header starts a new port, printer or fault at the end of its
 * list, and each key line goes to the helper for the current section, which sets one field or
 * returns a message. The helpers report problems as messages rather than throwing. After reading,
 * ports and printers without a name and faults without an operation are added as errors.
 */
#include "tools/simspool/SpoolScenario.h"

#include "tools/scenario/ScenarioText.h"

namespace veltrane::simspool {

using namespace veltrane::scenario;

namespace {

    // Case and surrounding spaces are ignored, so " Admin " gives Administer; any other word gives
    // no value, which printerKey reports as a bad value.
    std::optional<PrinterAccess> accessOf(std::string_view value)
    {
        const std::string text = Lower(Trim(value));
        if (text == "admin" || text == "administer")
            return PrinterAccess::Administer;
        if (text == "use")
            return PrinterAccess::Use;
        if (text == "none")
            return PrinterAccess::None;
        return std::nullopt;
    }

    // Sets one key of the printer being read and returns an empty string on success or the
    // message. A job key queues a job with id 0 and user "user", to be numbered when the spooler
    // is made.
    std::string printerKey(SimPrinter& printer, const std::string& key, std::string_view value)
    {
        bool ok = true;
        if (key == "name")
            printer.name = Unquote(value);
        else if (key == "port")
            printer.port = Unquote(value);
        else if (key == "driver")
            printer.driver = Unquote(value);
        else if (key == "comment")
            printer.comment = Unquote(value);
        else if (key == "job")
            printer.jobs.push_back({ 0, Unquote(value), "user", 0 });
        else if (key == "attributes")
            ok = SetNumber(printer.attributes, value, 0, UINT32_MAX);
        else if (key == "status")
            ok = SetNumber(printer.status, value, 0, UINT32_MAX);
        else if (key == "access") {
            const auto access = accessOf(value);
            ok = access.has_value();
            if (ok)
                printer.access = *access;
        } else
            return "unknown key " + key;
        // Unknown keys have already returned, so ok is false only for a number that did not parse
        // or an access word that was not known.
        return ok ? std::string() : "bad value for " + key;
    }

    // Every port key is plain text, so only an unknown key fails; a Standard TCP/IP record (tcpIp)
    // cannot be given in a seed.
    std::string portKey(SimPort& port, const std::string& key, std::string_view value)
    {
        if (key == "name")
            port.name = Unquote(value);
        else if (key == "monitor")
            port.monitor = Unquote(value);
        else if (key == "description")
            port.description = Unquote(value);
        else
            return "unknown key " + key;
        return {};
    }

    std::string faultKey(SimFault& fault, const std::string& key, std::string_view value)
    {
        bool ok = true;
        if (key == "operation")
            fault.operation = Unquote(value);
        else if (key == "argument")
            fault.argument = Unquote(value);
        else if (key == "error")
            ok = SetNumber(fault.error, value, 0, UINT32_MAX);
        else if (key == "status") {
            // The status is read into a local so that fault.status is set only when the value
            // parses; a fault whose status stays unset fails its calls with error instead of
            // reaching the monitor.
            uint32_t status = 0;
            ok = SetNumber(status, value, 0, UINT32_MAX);
            if (ok)
                fault.status = status;
        } else if (key == "skip")
            ok = SetNumber(fault.skip, value, 0, INT32_MAX);
        else if (key == "times")
            ok = SetNumber(fault.times, value, 0, INT32_MAX);
        else
            return "unknown key " + key;
        return ok ? std::string() : "bad value for " + key;
    }

} // namespace

SpoolScenarioResult ParseSpoolScenario(std::string_view text)
{
    SpoolScenarioResult result;
    SpoolScenario& scenario = result.scenario;
    // Decides which entry key lines apply to; it becomes None after an unknown header, so that
    // section's keys are rejected rather than applied to the previous entry.
    enum class Section { None, Spooler, Port, Printer, Fault } section = Section::None;

    ScenarioLineHandlers handlers;
    // Key lines edit the last entry through back(), so each port, printer or fault header must
    // append its default entry before any of its keys is read. The "simspool" header adds nothing
    // and only selects the spooler keys.
    handlers.section = [&](const std::string& name) {
        if (name == "simspool") {
            section = Section::Spooler;
        } else if (name == "port") {
            section = Section::Port;
            scenario.ports.emplace_back();
        } else if (name == "printer") {
            section = Section::Printer;
            scenario.printers.emplace_back();
        } else if (name == "fault") {
            section = Section::Fault;
            scenario.faults.emplace_back();
        } else {
            section = Section::None;
            return false;
        }
        return true;
    };
    handlers.keyValue = [&](const std::string& key, std::string_view value) -> std::string {
        switch (section) {
        case Section::Spooler: {
            // Only running and server_administer exist; Switch turns the value into on or off, and
            // no value means it was not a recognised switch.
            bool* field = key == "running"   ? &scenario.running
                : key == "server_administer" ? &scenario.serverAdminister
                                             : nullptr;
            if (field == nullptr)
                return "unknown key " + key;
            const auto on = Switch(value);
            if (!on)
                return "bad value for " + key;
            *field = *on;
            return {};
        }
        case Section::Port:
            return portKey(scenario.ports.back(), key, value);
        case Section::Printer:
            return printerKey(scenario.printers.back(), key, value);
        case Section::Fault:
            return faultKey(scenario.faults.back(), key, value);
        case Section::None:
            break;
        }
        // Reached by keys that come before any header or after an unknown one.
        return "key outside a section";
    };
    ReadScenarioLines(text, handlers, result.errors);
    // The index counts entries of that kind from 0 in file order, so a second printer without a
    // name gives "printer 1: no name".
    for (std::size_t i = 0; i < scenario.ports.size(); ++i)
        if (scenario.ports[i].name.empty())
            result.errors.push_back("port " + std::to_string(i) + ": no name");
    for (std::size_t i = 0; i < scenario.printers.size(); ++i)
        if (scenario.printers[i].name.empty())
            result.errors.push_back("printer " + std::to_string(i) + ": no name");
    for (std::size_t i = 0; i < scenario.faults.size(); ++i)
        if (scenario.faults[i].operation.empty())
            result.errors.push_back("fault " + std::to_string(i) + ": no operation");
    return result;
}

SpoolScenarioResult LoadSpoolScenarioFile(const std::string& path)
{
    return LoadScenarioFile<SpoolScenarioResult>(path, ParseSpoolScenario);
}

std::string DescribeSpoolScenario(const SpoolScenario& scenario)
{
    std::string out = std::string("spooler ") + (scenario.running ? "running" : "stopped")
        + (scenario.serverAdminister ? ", administered by the user\n" : ", not administered by the user\n");
    for (const SimPort& port : scenario.ports)
        out += "port " + port.name + " ("
            + (port.description.empty() ? MonitorDescription(port.monitor) : port.description) + ")\n";
    // Indexed by the PrinterAccess value (None 0, Use 1, Administer 2), so this order must follow
    // the enum's.
    static const char* const kAccess[] = { "no access", "use", "administer" };
    for (const SimPrinter& printer : scenario.printers)
        out += "printer " + printer.name + " on " + printer.port + ", "
            + kAccess[static_cast<int>(printer.access)]
            + (printer.jobs.empty() ? std::string() : ", " + std::to_string(printer.jobs.size()) + " job(s)") + "\n";
    // A fault with a status shows that status instead of its error, since such a data call reaches
    // the monitor and does not fail with error.
    for (const SimFault& fault : scenario.faults)
        out += "fault " + fault.operation + (fault.argument.empty() ? "" : " " + fault.argument) + ": "
            + (fault.status ? "status " + std::to_string(*fault.status)
                            : "error " + std::to_string(fault.error))
            + "\n";
    return out;
}

} // namespace veltrane::simspool
