-- wrk: PUT /api/sauvegarde with a 1 KB save, spread over many accounts.
-- Arguments after "--": the file of session tokens (one per line) and wrk's thread count.
-- Each wrk thread takes its own share of the accounts and sends increasing `maj` values.
local next_id = 0

function setup(thread)
    thread:set("id", next_id)
    next_id = next_id + 1
end

function init(args)
    local threads = tonumber(args[2])
    tokens = {}
    local i = 0
    for line in io.lines(args[1]) do
        if i % threads == id then
            tokens[#tokens + 1] = line
        end
        i = i + 1
    end
    filler = string.rep("x", 1000)
    sent = 0
end

function request()
    sent = sent + 1
    local token = tokens[(sent % #tokens) + 1]
    local body = '{"sauvegarde":"temps ' .. sent .. '\\n' .. filler .. '","maj":' .. sent .. '.0}'
    return wrk.format("PUT", "/api/sauvegarde",
        { ["Authorization"] = "Bearer " .. token, ["Content-Type"] = "application/json" }, body)
end
