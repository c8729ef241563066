function remove_tree(folder)
  % Removes a scratch folder and everything in it without asking; for onCleanup in tests.
  confirm_recursive_rmdir(false, 'local');
  if exist(folder, 'dir')
    rmdir(folder, 's');
  end
end
