# Turns Google Benchmark's CSV output into one table: operation, kelna ns/op, Eigen ns/op, ratio, note.
# The batch rows (BM_Batch_*, with the twins *_Single and *_Eigen) follow in a second table, per
# element (from items_per_second), with the instruction set the batch ran on (its label).
# With --benchmark_repetitions the median of each benchmark is taken (the other aggregates are
# skipped); a single run's plain rows are taken as they are. Rows come out grouped SO3, SE3, S2
# and sorted by name within a group, whatever order the benchmarks ran in.
# Rows whose Eigen twin does less work than kelna get a note saying what it leaves out; the
# rows without one do the same work, and their ratio is the library's own cost.
BEGIN {
  FS = ","
  trig = "twin does less: float sin/cos, kelna double"
  split("SO3_FromRotationVector SO3_exp SO3_Exp_m3 SO3_update SO3_updateRhs SE3_FromTwist SE3_exp " \
        "SE3_update SE3_updateRhs S2_update S2_S2_Mx S2_A_matrix", rows, " ")
  for (r in rows) note[rows[r]] = trig
  closed = "twin does less: float closed form, kelna double and series"
  split("SO3_Jr SO3_Jr_inv SO3_rminus SE3_Jr SE3_rminus S2_boxminus", rows, " ")
  for (r in rows) note[rows[r]] = closed
  inverse_trig = "twin does less: float angle via quaternion, kelna double acos"
  split("SO3_log SO3_log_vee SO3_log_vee_near_half_turn SO3_distance SE3_log SE3_log_vee SE3_distance", rows, " ")
  for (r in rows) note[rows[r]] = inverse_trig
  note["SO3_Log"] = note["SE3_Log"] = "twin does less: float angle via quaternion, kelna double atan2"
  note["SO3_yaw"] = "twin does less: float atan2, kelna double"
  note["SO3_interpolate"] = "twin does less: quaternion slerp, kelna 3x3 Log and Exp"
  note["SO3_normalized"] = "twin does more: float SVD every time, kelna Newton polar in double"
  isometry = "twin does less: Isometry3f, 4 aligned floats per column; same work in the *_Rt row"
  note["SE3_transform"] = note["SE3_times_point"] = isometry
  stores = "twin does less: Isometry3f stores T only (64 bytes), kelna T, R, t (112); same work in *_TRt"
  note["SE3_FromMatrix"] = note["SE3_inverse"] = stores
  # Below a nanosecond, where the code is the same, the placement of the timed loop shows.
  note["SO3_vee"] = "same machine code as the twin: the ratio is loop placement"
  note["SE3_t"] = "same 12-byte copy: the 112-byte pose stride costs the loop two index instructions"
  dstores = "twin does less: Isometry3d stores T only (128 bytes), kelna T, R, t (224); same work in *_TRt"
  split("SE3d_FromMatrix SE3d_FromRotationTranslation SE3d_FromSO3d SE3d_inverse", rows, " ")
  for (r in rows) note[rows[r]] = dstores
  note["SE3d_compose"] = "twin does less: Isometry3d multiplies the 3x4 blocks, kelna all of T; same work in *_TRt"
  note["SE3d_transform"] = note["SE3d_times_point"] = "twin does less: Isometry3d, aligned 4x4; same work in the *_Rt row"
  note["SO3d_interpolate_slerp"] = "twin does less: quaternion slerp, kelna 3x3 Log and Exp"
  note["SO3d_normalized_svd"] = "twin does more: double SVD every time, kelna Newton polar"
}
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
  if (name ~ /^S[EO]3d_/) doubles = 1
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
  printf "%-34s %12s %12s %8s  %s\n", "operation", "kelna ns/op", "Eigen ns/op", "ratio", "note"
  for (k = 1; k <= n; k++) {
    op = order[k]
    if (op in eigen) printf "%-34s %12.2f %12.2f %8.2f  %s\n", op, kelna[op], eigen[op], kelna[op] / eigen[op], note[op]
    else printf "%-34s %12.2f %12s %8s  %s\n", op, kelna[op], "-", "-", note[op]
  }
  if (doubles) print "Sophus and manif (the double peers): not measured, not installed in this project"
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
