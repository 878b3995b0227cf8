-- String building: number to string conversion, concatenation, joining.
local function run()
  local parts = {}
  for i = 0, 300000 - 1 do
    parts[#parts + 1] = "item" .. tostring(i) .. ";"
  end
  local s = table.concat(parts, ",")
  return #s
end
print(run())
