-- Compiling a chunk with many top-level names (a generated data script):
-- 200,000 definitions, then one read of the last one.
local n = 200000
local lines = {}
for i = 0, n - 1 do lines[#lines + 1] = "v" .. tostring(i) .. " = " .. tostring(i) end
lines[#lines + 1] = "print(v" .. tostring(n - 1) .. ")"
load(table.concat(lines, "\n"))()
