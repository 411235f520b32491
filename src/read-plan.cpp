#include "read-plan.h"
#include "hy-frame.h"

#include <algorithm>
#include <cerrno>
#include <modbus.h>

// Holding registers are read by function 3 whatever the file's code for them says, as the pass
// always read them; on an HY line the drive's own functions.
static int request_function(int functionCode, protocol_t protocol)
{
    if (protocol != protocolModbus)
        return functionCode;
    switch (functionCode) {
    case MODBUS_FC_READ_COILS:
    case MODBUS_FC_READ_DISCRETE_INPUTS:
    case MODBUS_FC_READ_INPUT_REGISTERS:
        return functionCode;
    }
    return MODBUS_FC_READ_HOLDING_REGISTERS;
}

QVector<read_value_t> read_values(const main_config_t &config, const QVector<user_config_t> &users,
                                  bool withState)
{
    const protocol_t protocol = config.rs485.protocol;
    const bool modbus = protocol == protocolModbus;
    QVector<read_value_t> values;
    const spindle_out_config_t &rpmOut = config.rpmOut;
    values.append({readRpmOut, request_function(rpmOut.functionCode, protocol), rpmOut.address,
                   modbus ? rpmOut.words : 1, false});
    const control_config_t &control = config.control;
    if (withState && modbus && control.stateAddress != valueNotSet)
        values.append(
            {readState, MODBUS_FC_READ_HOLDING_REGISTERS, control.stateAddress, 1, false});
    for (int i = 0; i < users.size(); i++) {
        const user_config_t &user = users[i];
        const int words = modbus && !is_coil_parameter(user) ? user.words : 1;
        const bool noRequest = protocol == protocolHy && user.functionCode == hyWriteControl;
        values.append(
            {i, request_function(user.functionCode, protocol), user.address, words, noRequest});
    }
    return values;
}

// A request being planned: its addresses and the indexes of the values it fills.
struct group_t {
    int function;
    int address;
    int end;
    bool noRequest;
    QVector<int> values;
};

static bool is_bits(int function)
{
    return function == MODBUS_FC_READ_COILS || function == MODBUS_FC_READ_DISCRETE_INPUTS;
}

static int request_limit(int function, int blocks)
{
    return std::min(blocks, is_bits(function) ? maxReadBits : maxReadRegisters);
}

// One request per address: a value takes an earlier request that covers its addresses, or
// widens one that its own addresses cover (a 32-bit value over its two words), taking in any
// other such request.
static QVector<group_t> single_groups(const QVector<read_value_t> &values)
{
    QVector<group_t> groups;
    for (int index = 0; index < values.size(); index++) {
        const read_value_t &v = values[index];
        const int end = v.address + v.count;
        if (v.noRequest) {
            groups.append({v.function, v.address, end, true, {index}});
            continue;
        }
        int taken = -1;
        for (int g = 0; g < groups.size() && taken < 0; g++) {
            group_t &group = groups[g];
            if (group.noRequest || group.function != v.function)
                continue;
            if (group.address <= v.address && end <= group.end) {
                group.values.append(index);
                taken = g;
            } else if (v.address <= group.address && group.end <= end) {
                group.address = v.address;
                group.end = end;
                group.values.append(index);
                taken = g;
            }
        }
        if (taken < 0) {
            groups.append({v.function, v.address, end, false, {index}});
            continue;
        }
        for (int g = groups.size() - 1; g > taken; g--) {
            const group_t &other = groups[g];
            if (other.noRequest || other.function != v.function ||
                other.address < groups[taken].address || other.end > groups[taken].end)
                continue;
            groups[taken].values += other.values;
            groups.remove(g);
        }
    }
    return groups;
}

// Neighbours in one request: the values of one function by address, each block as long as its
// span stays within the limit.
static QVector<group_t> block_groups(const QVector<read_value_t> &values, int blocks)
{
    QVector<int> order;
    for (int i = 0; i < values.size(); i++)
        order.append(i);
    std::stable_sort(order.begin(), order.end(), [&values](int a, int b) {
        if (values[a].function != values[b].function)
            return values[a].function < values[b].function;
        return values[a].address < values[b].address;
    });
    QVector<group_t> groups;
    for (int index : order) {
        const read_value_t &v = values[index];
        const int end = v.address + v.count;
        if (v.noRequest) {
            groups.append({v.function, v.address, end, true, {index}});
            continue;
        }
        if (!groups.isEmpty()) {
            group_t &last = groups.last();
            if (!last.noRequest && last.function == v.function &&
                std::max(last.end, end) - last.address <= request_limit(v.function, blocks)) {
                last.end = std::max(last.end, end);
                last.values.append(index);
                continue;
            }
        }
        groups.append({v.function, v.address, end, false, {index}});
    }
    // rpm-out's request first: at-speed judges its reading, and a pass ends at its first failed
    // request.
    for (int g = 0; g < groups.size(); g++) {
        for (int index : groups[g].values) {
            if (values[index].who == readRpmOut && g > 0) {
                const group_t first = groups[g];
                groups.remove(g);
                groups.prepend(first);
                return groups;
            }
        }
    }
    return groups;
}

// The groups as requests into PLAN at request AT; each request's values in the order of VALUES
// (rpm-out, the state word, the file's), which its pins are filled and traced in.
static void append_groups(read_plan_t &plan, const QVector<read_value_t> &values,
                          const QVector<group_t> &groups, int at)
{
    QVector<read_value_t> planned;
    QVector<read_request_t> requests;
    for (const group_t &group : groups) {
        QVector<int> members = group.values;
        std::sort(members.begin(), members.end());
        read_request_t request = {group.function, group.address,  group.end - group.address,
                                  planned.size(), members.size(), group.noRequest};
        for (int index : members)
            planned.append(values[index]);
        requests.append(request);
    }
    // Into the plan at request AT, the values' indexes moved along.
    int firstValue = at < plan.requests.size() ? plan.requests[at].firstValue : plan.values.size();
    for (read_request_t &request : requests)
        request.firstValue += firstValue;
    for (int k = at; k < plan.requests.size(); k++)
        plan.requests[k].firstValue += planned.size();
    for (int i = 0; i < planned.size(); i++)
        plan.values.insert(firstValue + i, planned[i]);
    for (int i = 0; i < requests.size(); i++)
        plan.requests.insert(at + i, requests[i]);
}

read_plan_t plan_reads(const QVector<read_value_t> &values, int blocks)
{
    read_plan_t plan;
    if (blocks >= 2) {
        append_groups(plan, values, block_groups(values, blocks), 0);
        return plan;
    }
    append_groups(plan, values, single_groups(values), 0);
    return plan;
}

bool split_request(read_plan_t &plan, int k)
{
    const read_request_t request = plan.requests[k];
    const QVector<read_value_t> values = plan.values.mid(request.firstValue, request.valueCount);
    const QVector<group_t> groups = single_groups(values);
    if (groups.size() < 2)
        return false;
    plan.values.remove(request.firstValue, request.valueCount);
    plan.requests.remove(k);
    for (int i = k; i < plan.requests.size(); i++)
        plan.requests[i].firstValue -= request.valueCount;
    append_groups(plan, values, groups, k);
    return true;
}

bool refuses_block(int error)
{
    return error == EMBXILADD || error == EMBXILVAL;
}

bool merged_request(const read_request_t &request, const QVector<read_value_t> &values)
{
    return request.valueCount > 1 || request.count > values[request.firstValue].count;
}

const char *read_unit_text(int function, int count)
{
    switch (function) {
    case MODBUS_FC_READ_COILS:
        return count == 1 ? "coil" : "coils";
    case MODBUS_FC_READ_DISCRETE_INPUTS:
        return count == 1 ? "input" : "inputs";
    }
    return count == 1 ? "register" : "registers";
}
