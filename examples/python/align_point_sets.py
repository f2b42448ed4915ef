"""How close to the true pose do 500 noisy point pairs bring us: the SVD (Kabsch) alignment as in
numpy, and Gauss-Newton on SE3 from the identity? kelna's arrays stand where scipy's Rotation would:
the factories say what they read, pose @ points moves the whole cloud, SO3.hat stacks the Jacobian
blocks, update() applies a twist.
"""
import numpy as np

import kelna

gen = np.random.default_rng(7)
world_T_body = kelna.SE3.from_twist([0.4, -0.3, 1.2, 0.5, -1.0, 2.0])  # rotation first
p_body = gen.uniform(-2.0, 2.0, size=(500, 3)).astype(np.float32)
p_world = world_T_body @ p_body + gen.normal(scale=0.01, size=(500, 3)).astype(np.float32)


def report(name, world_T_estimate):
    error = kelna.SE3.Log(world_T_estimate.inverse() @ world_T_body)
    residuals = world_T_estimate @ p_body - p_world
    print(f"{name}: rotation error {np.degrees(np.linalg.norm(error[:3])):.4f} deg, "
          f"translation error {np.linalg.norm(error[3:]):.5f}, "
          f"rms residual {np.sqrt(np.mean(np.sum(residuals**2, axis=1))):.5f}")


# Kabsch: the rotation that best maps the centred body points onto the centred world points.
mean_body, mean_world = p_body.mean(axis=0), p_world.mean(axis=0)
U, _, Vt = np.linalg.svd((p_world - mean_world).T @ (p_body - mean_body))
R = kelna.SO3.from_matrix(U @ np.diag([1.0, 1.0, np.linalg.det(U @ Vt)]) @ Vt)
estimate = kelna.SE3.from_Rt(R, mean_world - R @ mean_body)
report("SVD", estimate)

# Gauss-Newton with the increment on the left: d(Exp(delta) T p)/d(delta) = [-hat(T p)  I].
estimate = kelna.SE3.identity()
report("start", estimate)
for step in range(6):
    moved = estimate @ p_body
    J = np.concatenate([-kelna.SO3.hat(moved), np.broadcast_to(np.eye(3), (len(moved), 3, 3))],
                       axis=2)
    H = np.einsum("nki,nkj->ij", J, J, dtype=np.float64)
    g = np.einsum("nki,nk->i", J, moved - p_world, dtype=np.float64)
    estimate.update(-np.linalg.solve(H, g))
    report(f"Gauss-Newton step {step + 1}", estimate)

error = kelna.SE3.Log(estimate.inverse() @ world_T_body)
print(f"final rotation error: {np.degrees(np.linalg.norm(error[:3])):.4f} deg")
