# Turns Google Benchmark's CSV output into one table: operation, kelna ns/op, Eigen ns/op, ratio.
BEGIN { FS = ","; print_header = 1 }
/^name,/ { next }
/^"BM_/ {
  name = $1; gsub(/"/, "", name); sub(/^BM_/, "", name)
  ns = $4; unit = $5
  if (unit == "us") ns *= 1000; else if (unit == "ms") ns *= 1e6
  if (name ~ /_Eigen$/) { base = substr(name, 1, length(name) - 6); eigen[base] = ns }
  else { order[++n] = name; kelna[name] = ns }
}
END {
  printf "%-32s %12s %12s %8s\n", "operation", "kelna ns/op", "Eigen ns/op", "ratio"
  for (k = 1; k <= n; k++) {
    op = order[k]
    if (op in eigen) printf "%-32s %12.2f %12.2f %8.2f\n", op, kelna[op], eigen[op], kelna[op] / eigen[op]
    else printf "%-32s %12.2f %12s %8s\n", op, kelna[op], "-", "-"
  }
}
