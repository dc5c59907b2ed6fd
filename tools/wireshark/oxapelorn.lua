-- Wireshark dissector for the OXA-Pelorn settings frame.
--
-- oxapelorn-settings writes the nine PLCA and diagnostic settings of the
-- adapter into one broadcast IPv4/UDP datagram, port 8 to port 8, whose
-- 18-byte payload opens with the tag 0x01AA (AA 01 on the wire). Port 8 is
-- not a well-known service, so the tag is what tells a settings frame apart
-- from anything else that happens to use the port.
--
-- Load it for one run:  tshark -X lua_script:oxapelorn.lua -r capture.pcap
-- or copy it into the personal Lua plugin folder (~/.local/lib/wireshark/plugins/).

local PORT = 8
local TAG = 0x01AA
local PAYLOAD_BYTES = 18
local CONSTANT = 0x01
local CONSTANT_OFFSET = 11
local PADDING_OFFSET = 13
local PADDING_BYTES = 5

local oxapelorn = Proto("oxapelorn", "OXA-Pelorn Settings")

local enabled_names = { [0] = "Disabled", [1] = "Enabled" }
local scope_trigger_names = {
    [0] = "Disabled",
    [1] = "CRC error",
    [2] = "Logical collision",
    [3] = "Any Rx frame",
    [4] = "Any Tx frame",
    [5] = "Tx collision set",
}

-- The labels are the names the operator sees in the tool's menu, so a
-- capture reads the same as the screen it came from.
local f = {
    tag = ProtoField.uint16("oxapelorn.tag", "Tag", base.HEX),
    plca_enable = ProtoField.uint8("oxapelorn.plca_enable", "PLCA Enable", base.DEC, enabled_names),
    local_node_id = ProtoField.uint8("oxapelorn.local_node_id", "Local Node Id", base.DEC),
    node_count = ProtoField.uint8("oxapelorn.node_count", "Node Count", base.DEC),
    burst_count = ProtoField.uint8("oxapelorn.burst_count", "Burst Count", base.DEC),
    burst_timer = ProtoField.uint8("oxapelorn.burst_timer", "Burst Timer", base.DEC),
    to_timer = ProtoField.uint8("oxapelorn.to_timer", "Transmit Oppuritunity Timer", base.DEC),
    test_mode = ProtoField.uint8("oxapelorn.test_mode", "Enable Test Mode", base.DEC),
    status_report_interval = ProtoField.uint16("oxapelorn.status_report_interval",
        "Transmit Status Report Interval", base.DEC),
    constant = ProtoField.uint8("oxapelorn.constant", "Constant", base.HEX),
    scope_trigger = ProtoField.uint8("oxapelorn.scope_trigger", "Oscilliscope Trigger", base.DEC,
        scope_trigger_names),
    padding = ProtoField.bytes("oxapelorn.padding", "Padding"),
}
oxapelorn.fields = {
    f.tag, f.plca_enable, f.local_node_id, f.node_count, f.burst_count, f.burst_timer,
    f.to_timer, f.test_mode, f.status_report_interval, f.constant, f.scope_trigger, f.padding,
}

-- The device is sent these bytes blind, with no reply; a frame that breaks
-- them was not written by the tool and deserves a warning, not silence.
local e = {
    bad_constant = ProtoExpert.new("oxapelorn.constant.unexpected",
        "Constant byte is not 0x01", expert.group.MALFORMED, expert.severity.WARN),
    bad_padding = ProtoExpert.new("oxapelorn.padding.nonzero",
        "Padding is not zero", expert.group.MALFORMED, expert.severity.WARN),
    short_payload = ProtoExpert.new("oxapelorn.short",
        "Settings payload shorter than 18 bytes", expert.group.MALFORMED, expert.severity.ERROR),
}
oxapelorn.experts = { e.bad_constant, e.bad_padding, e.short_payload }

-- One-byte settings in payload order, starting at payload offset 2.
local byte_settings = {
    f.plca_enable, f.local_node_id, f.node_count, f.burst_count,
    f.burst_timer, f.to_timer, f.test_mode,
}

local function is_settings_frame(tvb, pinfo)
    if pinfo.src_port ~= PORT and pinfo.dst_port ~= PORT then
        return false
    end
    return tvb:len() >= 2 and tvb(0, 2):le_uint() == TAG
end

local function dissect(tvb, pinfo, tree)
    if not is_settings_frame(tvb, pinfo) then
        return 0
    end
    pinfo.cols.protocol = "OXA-Pelorn"

    local length = tvb:len()
    local subtree = tree:add(oxapelorn, tvb(0, math.min(length, PAYLOAD_BYTES)))
    subtree:add_le(f.tag, tvb(0, 2))

    if length < PAYLOAD_BYTES then
        subtree:add_proto_expert_info(e.short_payload)
        pinfo.cols.info = "Settings (truncated)"
        return length
    end

    for i, field in ipairs(byte_settings) do
        subtree:add(field, tvb(1 + i, 1))
    end
    subtree:add_le(f.status_report_interval, tvb(9, 2))

    local constant_item = subtree:add(f.constant, tvb(CONSTANT_OFFSET, 1))
    if tvb(CONSTANT_OFFSET, 1):uint() ~= CONSTANT then
        constant_item:add_proto_expert_info(e.bad_constant)
    end

    subtree:add(f.scope_trigger, tvb(12, 1))

    local padding_item = subtree:add(f.padding, tvb(PADDING_OFFSET, PADDING_BYTES))
    for i = PADDING_OFFSET, PADDING_OFFSET + PADDING_BYTES - 1 do
        if tvb(i, 1):uint() ~= 0 then
            padding_item:add_proto_expert_info(e.bad_padding)
            break
        end
    end

    pinfo.cols.info = string.format(
        "Settings: PLCA %d, node %d of %d, burst %d/%d, TO timer %d, test mode %d, report %d ms, trigger %d",
        tvb(2, 1):uint(),
        tvb(3, 1):uint(), tvb(4, 1):uint(), tvb(5, 1):uint(), tvb(6, 1):uint(),
        tvb(7, 1):uint(), tvb(8, 1):uint(), tvb(9, 2):le_uint(), tvb(12, 1):uint())
    return PAYLOAD_BYTES
end

oxapelorn.dissector = dissect

-- The port table is tried before heuristics and lets "Decode As" offer the
-- protocol; the heuristic also catches the frame when the operator has
-- switched UDP to heuristics-first. Both refuse a datagram without the tag,
-- which then falls through to whatever else claims it.
DissectorTable.get("udp.port"):add(PORT, oxapelorn)
oxapelorn:register_heuristic("udp", function(tvb, pinfo, tree)
    return dissect(tvb, pinfo, tree) > 0
end)
