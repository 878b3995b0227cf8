-- Counted loops: a long one and many short ones (Xtal's n.times).
local function run()
  local s = 0
  for i = 0, 25000000 - 1 do
    s = (s + i * 7) % 1000003
  end
  for j = 5000000, 1, -1 do
    for i = 0, 4 do
      s = (s + i + j) % 1000003
    end
  end
  return s
end
print(run())
