# Turns Google Benchmark's CSV output into one table: operation, kelna ns/op, Eigen ns/op, ratio.
# The batch rows (BM_Batch_*, with the twins *_Single and *_Eigen) follow in a second table, per
# element (from items_per_second), with the instruction set the batch ran on (its label).
# With --benchmark_repetitions the median of each benchmark is taken (the other aggregates are
# skipped); a single run's plain rows are taken as they are. Rows come out grouped SO3, SE3, S2
# and sorted by name within a group, whatever order the benchmarks ran in.
BEGIN { FS = "," }
/^name,/ { next }
/^"BM_/ {
  name = $1; gsub(/"/, "", name); sub(/^BM_/, "", name)
  if (name ~ /_(mean|stddev|cv)$/) next
  sub(/_median$/, "", name)
  ns = $4; unit = $5
  if (unit == "us") ns *= 1000; else if (unit == "ms") ns *= 1e6; else if (unit == "s") ns *= 1e9
  if (name ~ /^Batch_/) {
    sub(/^Batch_/, "", name)
    per_element = $7 > 0 ? 1e9 / $7 : ns
    if (name ~ /_Single$/) single[substr(name, 1, length(name) - 7)] = per_element
    else if (name ~ /_Eigen$/) batch_eigen[substr(name, 1, length(name) - 6)] = per_element
    else if (!(name in batch)) { batch_order[++nb] = name; batch[name] = per_element; isa[name] = $8; gsub(/"/, "", isa[name]) }
    next
  }
  if (name ~ /_Eigen$/) { base = substr(name, 1, length(name) - 6); eigen[base] = ns }
  else if (!(name in kelna)) { order[++n] = name; kelna[name] = ns }
}
function key(op) {
  return (op ~ /^SO3_/ ? "1" : op ~ /^SE3_/ ? "2" : op ~ /^S2_/ ? "3" : "4") op
}
END {
  for (i = 2; i <= n; i++) {
    op = order[i]
    for (j = i - 1; j >= 1 && key(order[j]) > key(op); j--) order[j + 1] = order[j]
    order[j + 1] = op
  }
  printf "%-34s %12s %12s %8s\n", "operation", "kelna ns/op", "Eigen ns/op", "ratio"
  for (k = 1; k <= n; k++) {
    op = order[k]
    if (op in eigen) printf "%-34s %12.2f %12.2f %8.2f\n", op, kelna[op], eigen[op], kelna[op] / eigen[op]
    else printf "%-34s %12.2f %12s %8s\n", op, kelna[op], "-", "-"
  }
  if (nb == 0) exit
  for (i = 2; i <= nb; i++) {
    op = batch_order[i]
    for (j = i - 1; j >= 1 && key(batch_order[j]) > key(op); j--) batch_order[j + 1] = batch_order[j]
    batch_order[j + 1] = op
  }
  printf "\n%-30s %10s %10s %10s %13s %12s  %s\n", "batch, ns per element", "batch", "single", "Eigen",
         "single/batch", "Eigen/batch", "instruction set"
  for (k = 1; k <= nb; k++) {
    op = batch_order[k]
    printf "%-30s %10.3f %10.3f %10.3f %13.2f %12.2f  %s\n", op, batch[op], single[op], batch_eigen[op],
           single[op] / batch[op], batch_eigen[op] / batch[op], isa[op]
  }
}
