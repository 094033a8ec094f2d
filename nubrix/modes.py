"""Principal components of the coordinates."""
import numpy as np


def pca(traj, mask, n_vecs=10):
    """(eigenvalues Å² largest first, eigenvectors (n_vecs, 3 n_atoms), projections (n_frames,
    n_vecs) Å) of the covariance of the mask's coordinates (normalised by n_frames - 1) after a
    least-squares fit of every frame on the mask's atoms of the first frame. The library fits
    (`align <mask> first`), builds the covariance (`matrix covar <mask>`), diagonalises it
    (`diagmatrix`) and projects the fitted frames on the modes (`modes`). Each vector's sign
    makes its largest component positive."""
    from nubrix.analysis.action_ext.actlane import ActLane
    from nubrix.analysis.analysis_ext.analysis_ext import Analysis_Matrix, Analysis_Modes
    from nubrix.data_files_ext.data_files_ext import DataFileList
    from nubrix.datasets.dataset_list_ext import DatasetList

    n = len(traj)
    if n < 2:
        raise ValueError(f"pca: {n} frames give no covariance; two or more are needed")
    if int(n_vecs) < 1:
        raise ValueError(f"pca: n_vecs {n_vecs!r} is not 1 or more")
    atoms = list(traj.top(mask).indices)
    if not atoms:
        raise ValueError(f"pca: the mask '{mask}' selects no atoms")
    m = 3 * len(atoms)
    keep = min(int(n_vecs), m)
    dsl = DatasetList()
    if n <= m:
        # Fewer frames than coordinates: the covariance has rank n - 1 at most, and its modes
        # come from the n x n matrix of the frames' products (the same eigenvalues) instead of
        # the m x m covariance. The library fits the frames (copies: the caller's stay).
        try:
            lane = ActLane([f"align {mask} first", "createcrd name _frames"], top=traj.top,
                           dslist=dsl)
            lane.setup(traj.top)
            for frame in traj:
                lane.compute(frame.copy())
        except (ValueError, RuntimeError) as e:
            raise ValueError(f"pca: {e}") from None
        fitted = np.asarray(dsl["_frames"].xyz)
        if len(atoms) < fitted.shape[1]:
            fitted = fitted[:, np.asarray(atoms)]
        fitted = fitted.reshape(n, m)
        x = fitted - fitted.mean(axis=0)
        w, u = np.linalg.eigh(x @ x.T / (n - 1))
        w, u = w[::-1], u[:, ::-1]
        rank = int((w > w[0] * 1e-12).sum()) if w[0] > 0 else 0
        found = min(keep, rank)
        vectors = np.zeros((keep, m))
        vectors[:found] = (x.T @ u[:, :found] / np.sqrt((n - 1) * w[:found])).T
        if found < keep:
            # Modes of eigenvalue 0: any orthonormal directions beside the others.
            extra = np.random.default_rng(0).normal(size=(m, keep - found))
            extra -= vectors[:found].T @ (vectors[:found] @ extra)
            vectors[found:] = np.linalg.qr(extra)[0].T
        values = np.concatenate([w[:found], np.zeros(keep - found)])
        projections = x @ vectors.T
    else:
        need = 3 * 8 * m * m
        if need > _machine_bytes():
            raise ValueError(f"pca: the covariance of {len(atoms)} atoms ({m} coordinates) "
                             f"needs {need / 1e9:.3g} GB of memory; this machine has "
                             f"{_machine_bytes() / 1e9:.3g} GB")
        try:
            lane = ActLane([f"align {mask} first", f"matrix name _cov covar {mask}",
                            "createcrd name _frames"], top=traj.top, dslist=dsl)
            lane.setup(traj.top)
            for frame in traj:
                lane.compute(frame.copy())
            Analysis_Matrix()(f"_cov vecs {keep} name _modes", dsl, DataFileList())
            Analysis_Modes()(f"_modes _frames {mask} name _proj", dsl, DataFileList())
        except (ValueError, RuntimeError) as e:
            raise ValueError(f"pca: {e}") from None
        modes = dsl["_modes"]
        values = np.asarray(modes.eigenvalues) * n / (n - 1)
        vectors = np.asarray(modes.eigenvectors).reshape(keep, -1)
        projections = np.stack([np.asarray(dsl[f"_proj[Mode{k + 1}]"].values)
                                for k in range(keep)], axis=1)
    signs = np.sign(vectors[np.arange(keep), np.abs(vectors).argmax(axis=1)])
    return values, vectors * signs[:, None], projections * signs[None, :]


def _machine_bytes():
    """The least of the physical memory and the address-space and data limits (bytes)."""
    import os
    import resource
    most = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    for limit in (resource.RLIMIT_AS, resource.RLIMIT_DATA):
        soft = resource.getrlimit(limit)[0]
        if soft != resource.RLIM_INFINITY:
            most = min(most, soft)
    return most


def cluster(traj, mask, n_clusters, method="average"):
    """(n_frames,) the cluster of each frame, numbered from 0 in the order the clusters first
    appear: hierarchical "average", "single" or "complete" linkage on the RMSD of every pair of
    frames (fitted over the mask) until `n_clusters` remain, or "kmeans" on the coordinates
    fitted onto the first frame (seeded by the first frame and then the farthest ones). The
    frames go to the library as a coordinate set (`createcrd`), the `cluster` analysis runs on
    it."""
    from nubrix.analysis.action_ext.actlane import ActLane
    from nubrix.analysis.analysis_ext.analysis_ext import Analysis_Clustering
    from nubrix.data_files_ext.data_files_ext import DataFileList
    from nubrix.datasets.dataset_list_ext import DatasetList

    if method not in ("average", "single", "complete", "kmeans"):
        raise ValueError(f"cluster: method {method!r} is not average, single, complete or kmeans")
    dsl = DatasetList()
    try:
        lane = ActLane(["createcrd name _frames"], top=traj.top, dslist=dsl)
        lane.setup(traj.top)
        for frame in traj:
            lane.compute(frame)
        Analysis_Clustering()(f"_frames {mask} clusters {int(n_clusters)} {method} name _labels",
                              dsl, DataFileList())
    except (ValueError, RuntimeError) as e:
        raise ValueError(f"cluster: {e}") from None
    return np.asarray(dsl["_labels"].values, dtype=np.int64)


def projection(traj, mask, n_vecs=10, modes_traj=None):
    """(n_frames, n_vecs) Å: each frame's mask coordinates, fitted on the first frame of
    `modes_traj` (default `traj`), less their mean, projected on the first `n_vecs` principal
    modes of `modes_traj`'s covariance (the library's `matrix covar` and diagonalisation, modes
    set `_modes`), by the `projection modes _modes` action; the modes' signs are the library's."""
    from nubrix.analysis.action_ext.actlane import pipe
    from nubrix.analysis.analysis_ext.analysis_ext import Analysis_Matrix
    from nubrix.commands import FrameCopies
    from nubrix.data_files_ext.data_files_ext import DataFileList
    from nubrix.datasets.dataset_list_ext import DatasetList

    source = traj if modes_traj is None else modes_traj
    if len(source) < 2:
        raise ValueError(f"projection: {len(source)} frames give no modes; two or more are needed")
    if int(n_vecs) < 1:
        raise ValueError(f"projection: n_vecs {n_vecs!r} is not 1 or more")
    dsl = DatasetList()
    try:
        for _ in pipe(FrameCopies(source), [f"align {mask} first",
                                            f"matrix covar {mask} name _covar"], dslist=dsl):
            pass
        Analysis_Matrix()(f"_covar vecs {int(n_vecs)} name _modes", dsl, DataFileList())
        reference = next(iter(FrameCopies(source)))
        ref_set = dsl.add("reference")
        ref_set.top = source.top
        ref_set.add_frame(reference)
        for _ in pipe(FrameCopies(traj), [f"align {mask} reference",
                             f"projection modes _modes name _proj {mask}"], dslist=dsl):
            pass
    except (ValueError, RuntimeError) as e:
        raise ValueError(f"projection: {e}") from None
    sets = [np.asarray(s.values) for s in dsl if s.name == "_proj"]
    return np.stack(sets, axis=1)
