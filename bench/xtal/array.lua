-- Push 3 million ints, then sum them with a loop over the elements.
local function run()
  local a = {}
  for i = 0, 3000000 - 1 do a[#a + 1] = i end
  local s = 0
  for _, v in ipairs(a) do s = (s + v) % 1000003 end
  return s
end
print(run())
