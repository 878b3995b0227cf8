-- A numeric for loop adding to a local.
local sum = 0
for i = 0, 100000000 - 1 do sum = sum + i % 7 end
print(sum)
