-- Map work: counting under string and integer keys.
local function run()
  local keys = {}
  for i = 0, 1000 - 1 do keys[i] = "key" .. tostring(i) end
  local m = {}
  for i = 0, 1000 - 1 do m[keys[i]] = 0; m[i] = 0 end
  for i = 0, 6000000 - 1 do
    local k = keys[i % 1000]
    m[k] = m[k] + 1
    local j = i % 997
    m[j] = m[j] + i % 3
  end
  local s = 0
  for i = 0, 1000 - 1 do s = (s + m[keys[i]] * 3 + m[i]) % 1000003 end
  return s
end
print(run())
