-- Short-lived garbage at the top level: a table holding a table, ten
-- million times. Memory must stay bounded while the loop runs.
local n = 0
for i = 0, 10000000 - 1 do
  local x = {{}}
  n = n + #x
end
print(n)
